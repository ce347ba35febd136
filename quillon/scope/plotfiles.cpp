// The oscilloscope's capture files and detached window: import of a stored
// workbook, the view saved as a picture or the shown data as a workbook, and
// the oscilloscope shown as a window of its own. Not offered yet: each of
// these leaves the oscilloscope as it is.
#include "plotwidget.h"

void PlotWidget::importData() {}

void PlotWidget::save(bool) {}

void PlotWidget::detachWidget() {}

void PlotWidget::reattachWidget() {}
