#pragma once
// The parameter page: a row of tool buttons above a splitter with the
// parameter tree and the parameter table, and the search window it opens.
// It also exports every parameter of the drive into a parameter text file
// and imports such a file into the drive (paramfile.h has the format).

#include <QStringList>
#include <QWidget>

class ParamSearch;
class ParamTable;
class ParamTree;
class QSplitter;

namespace Ui {
class ParamSetting;
}

class ParamSetting : public QWidget {
    Q_OBJECT
public:
    explicit ParamSetting(QWidget *parent = nullptr);
    ~ParamSetting() override;

    // Called when the page becomes current: its values are read again
    // 200 ms later, if the page is still current then.
    void activatePage();

    ParamTree *paramTree() const { return tree; }
    ParamTable *paramTable() const { return table; }
    ParamSearch *paramSearch() const { return search; }

signals:
    void signParamsImportRunning(bool running);

public slots:
    void on_btn_refresh_clicked();
    void on_btn_simpleMode_clicked(bool on);
    void on_btn_addCommon_clicked();
    void on_btn_adjust_clicked();
    void on_btn_write_clicked();
    void slotSelectParam(int group, const QString &func);
    void on_btn_search_clicked();
    void on_btn_import_clicked();
    void on_btn_export_clicked();

private:
    // The box that ends every import: the counts, then each closing step
    // that failed, then the reduction-ratio note; a warning unless all went.
    void importSummary(const QString &counts, const QStringList &closing, const QString &ratioNote,
                       bool failures);

    Ui::ParamSetting *ui;
    ParamTree *tree = nullptr;
    ParamTable *table = nullptr;
    ParamSearch *search = nullptr;
    QSplitter *splitter = nullptr;
    // An export or import waits for the drive in nested event loops; a second
    // click meanwhile must not start another one inside it.
    bool fileBusy = false;
};
