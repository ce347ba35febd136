#include "ictlwidget.h"

#include <QLineEdit>

#include "config/iconfig.h"
#include "controlapp.h"
#include "workingmode/workingmodemanager.h"

ICtlWidget::ICtlWidget(int modeCode, QWidget *parent) : QWidget(parent) {
    ControlApp *app = Singleton<ControlApp>::instance();
    mode_.reset(ICtlMode::create(modeCode, app->product(), app->workingModeManager()));
}

ICtlWidget::~ICtlWidget() = default;

IConfig *ICtlWidget::config() const { return Singleton<ControlApp>::instance()->config(); }

QString ICtlWidget::formatNumber(float value) {
    for (int d = 0; d <= 9; ++d) {
        const QString text = QString::number(double(value), 'f', d);
        if (text.toFloat() == value)
            return text;
    }
    return QString::number(double(value), 'g', 9);
}

void ICtlWidget::bind(QLineEdit *edit, const QString &key, float defaultValue, Kind kind) {
    fields_.push_back({edit, key, defaultValue, kind});
    const QVariant stored = config()->value(key, defaultValue);
    // A stored text that is no number is shown as it is, never as 0: the
    // panel refuses it until a number is typed there.
    bool ok = false;
    if (kind == Int) {
        const int v = stored.toInt(&ok);
        edit->setText(ok ? QString::number(v) : stored.toString());
    } else {
        const float v = stored.toFloat(&ok);
        edit->setText(ok ? formatNumber(v) : stored.toString());
    }
}

void ICtlWidget::storeFields() {
    for (const Field &f : fields_) {
        if (f.kind == Int)
            config()->setValue(f.key, f.edit->text().toInt());
        else
            config()->setValue(f.key, f.edit->text().toFloat());
    }
}

// Parsed as a double: every integer of the drive's 32-bit objects is one, so
// 100000001 reaches its object as typed (a float would make it 100000000).
// The stored value stays a float, as the settings file has always held it.
double ICtlWidget::number(const QLineEdit *edit) const { return edit->text().toDouble(); }

int ICtlWidget::integer(const QLineEdit *edit) const { return edit->text().toInt(); }

QStringList ICtlWidget::unparsedEdits() const {
    QStringList names;
    for (const Field &f : fields_) {
        if (!f.edit->isEnabled())
            continue;
        bool ok = false;
        if (f.kind == Int)
            f.edit->text().toInt(&ok);
        else
            f.edit->text().toDouble(&ok);
        if (!ok)
            names << f.edit->objectName();
    }
    return names;
}
