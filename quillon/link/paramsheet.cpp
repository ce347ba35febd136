// DataCenter's lookups over the parameter workbook in memory.

#include "datacenter.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>

namespace {

const QString kParamSheet = QStringLiteral("参数表");
const QString kOptionSheet = QStringLiteral("下拉菜单");
const QString kFaultSheet = QStringLiteral("故障");
const QString kAlarmSheet = QStringLiteral("报警");
const QString kUserVisible = QStringLiteral("用户可见");
const QString kHidden = QStringLiteral("不可见");
const QString kDeveloper = QStringLiteral("开发人员");

// Sheet columns of "参数表".
enum Col {
    // These are zero-based cell positions in a row. They are read with value(), which gives an
    // empty text when a row is too short, so a missing cell looks like a blank one.
    ColGroup = 0,
    ColCode = 1,
    ColName = 2,
    ColCmd = 3,
    ColCoe = 5,
    ColVisible = 7,
    ColType = 8,
    ColControl = 9,
    ColModify = 10,
    ColEffect = 11,
    ColDefault = 13,
    ColMin = 14,
    ColMax = 15,
    ColUnit = 16,
};

// paramRows returns a reference, so the "no sheet" case needs an empty list that outlives the
// call.
const QList<QStringList> kNoRows;

}  // namespace

// The reference points into sheets_ (or at kNoRows), so it must not be kept across a call to
// setWorkbookSheets.
const QList<QStringList> &DataCenter::paramRows() const {
    auto it = sheets_.constFind(kParamSheet);
    return it == sheets_.constEnd() ? kNoRows : it.value();
}

// Replaces the whole workbook and rebuilds every index from it. The indexes hold row numbers, not
// rows, so anything that adds, removes or reorders parameter rows has to come through here, or
// lookups would land on the wrong row.
void DataCenter::setWorkbookSheets(const WorkbookSheets &sheets) {
    sheets_ = sheets;
    codeFirst_.clear();
    nameFirst_.clear();
    cmdFoldedFirst_.clear();
    cmdExactLast_.clear();
    cmdGroup_.clear();
    // The group of a command word comes from the last of its rows whose label
    // holds "P" and digits; a later row without them keeps the earlier group.
    static const QRegularExpression groupDigits(QStringLiteral("P(\\d+)"));
    const QList<QStringList> &rows = paramRows();
    for (int i = 0; i < rows.size(); ++i) {
        const QStringList &r = rows[i];
        // For duplicate codes and names the first row in the sheet wins.
        if (!codeFirst_.contains(r.value(ColCode)))
            codeFirst_.insert(r.value(ColCode), i);
        if (!nameFirst_.contains(r.value(ColName)))
            nameFirst_.insert(r.value(ColName), i);
        // Command words are folded so that "PFB" and "pfb" share one entry, again with the first
        // row winning.
        const QString folded = r.value(ColCmd).toCaseFolded();
        if (!cmdFoldedFirst_.contains(folded))
            cmdFoldedFirst_.insert(folded, i);
        // Unlike the maps above, this one keeps the exact spelling and overwrites, so the last
        // duplicate wins. paramTip relies on it.
        cmdExactLast_.insert(r.value(ColCmd), i);
        // A label holding "P03" captures "03" and stores group 3; the match may start anywhere in
        // the label.
        const QRegularExpressionMatch m = groupDigits.match(r.value(ColGroup));
        if (m.hasMatch())
            cmdGroup_.insert(folded, m.captured(1).toInt());
    }
    buildParamOptions();
}

// Must run after sheets_ is replaced, because it reads both the parameter sheet and the option
// sheet. Clearing first keeps codes of a previous workbook from surviving.
void DataCenter::buildParamOptions() {
    buttonCodes_.clear();
    options_.clear();
    for (const QStringList &r : paramRows()) {
        if (r.value(ColControl) == QStringLiteral("按键"))
            buttonCodes_ << r.value(ColCode);
    }
    for (const QStringList &r : sheets_.value(kOptionSheet)) {
        // Cell 0 is the parameter code and cell 6 holds the choices, one per line. A later row for
        // the same code replaces the earlier choices.
        if (r.value(3) == QStringLiteral("下拉菜单"))
            options_.insert(r.value(0), r.value(6).split(QLatin1Char('\n')));
    }
}

// When the sheet is missing, out keeps what the caller had in it; main relies on this to print 0
// parameters.
bool DataCenter::sheetRows(const QString &sheet, QList<QStringList> &out) const {
    auto it = sheets_.constFind(sheet);
    if (it == sheets_.constEnd())
        return false;
    out = it.value();
    return true;
}

// Row 0 is a valid hit, so -1 stands for "not found". An unknown code and a blank cell both give
// an empty text, and callers cannot tell them apart.
QString DataCenter::funcToName(const QString &code) const {
    const int i = codeFirst_.value(code, -1);
    return i < 0 ? QString() : paramRows()[i].value(ColName);
}

QString DataCenter::funcToCmd(const QString &code) const {
    const int i = codeFirst_.value(code, -1);
    return i < 0 ? QString() : paramRows()[i].value(ColCmd);
}

QString DataCenter::funcToUnit(const QString &code) const {
    const int i = codeFirst_.value(code, -1);
    return i < 0 ? QString() : paramRows()[i].value(ColUnit);
}

QString DataCenter::funcToType(const QString &code) const {
    const int i = codeFirst_.value(code, -1);
    return i < 0 ? QString() : paramRows()[i].value(ColType);
}

bool DataCenter::isStringParam(const QString &code) const {
    const int i = codeFirst_.value(code, -1);
    return i >= 0 && paramRows()[i].value(ColType) == QLatin1String("STRING");
}

// An unknown code counts as modifiable, since only a found row with the exact text gives true.
bool DataCenter::isReadOnlyParam(const QString &code) const {
    const int i = codeFirst_.value(code, -1);
    return i >= 0 && paramRows()[i].value(ColModify) == QStringLiteral("不可修改");
}

QString DataCenter::nameToFunc(const QString &name) const {
    const int i = nameFirst_.value(name, -1);
    return i < 0 ? QString() : paramRows()[i].value(ColCode);
}

// Case does not matter: "pfb" finds a row whose command is "PFB". Rows without a command share the
// empty key, so an empty cmd yields the first such row's code.
QString DataCenter::cmdToFunc(const QString &cmd) const {
    const int i = cmdFoldedFirst_.value(cmd.toCaseFolded(), -1);
    return i < 0 ? QString() : paramRows()[i].value(ColCode);
}

// Gives -1 for an unknown command and for one whose rows never had "P" and digits in their label.
int DataCenter::cmdGroup(const QString &cmd) const { return cmdGroup_.value(cmd.toCaseFolded(), -1); }

// Needs the exact spelling of the command, unlike cmdToFunc. The four-argument arg() fills all
// places in one pass, so a "%1" inside a name is left as it is.
QString DataCenter::paramTip(const QString &cmd) const {
    const int i = cmdExactLast_.value(cmd, -1);
    if (i < 0)
        return {};
    const QStringList &r = paramRows()[i];
    return QStringLiteral("%1%2[%3-%4]")
        .arg(r.value(ColCode), r.value(ColName), r.value(ColMin), r.value(ColMax));
}

// Labels come out in sheet order. Line breaks are removed before comparing, so a label wrapped
// inside its cell and the same label on one line count as one group.
QStringList DataCenter::paramGroups() const {
    QStringList groups;
    QSet<QString> seen;
    for (const QStringList &r : paramRows()) {
        QString label = r.value(ColGroup);
        label.remove(QLatin1Char('\r'));
        label.remove(QLatin1Char('\n'));
        if (!seen.contains(label)) {
            seen.insert(label);
            groups << label;
        }
    }
    return groups;
}

QList<QPair<QString, QString>> DataCenter::funcNameList() const {
    QList<QPair<QString, QString>> list;
    for (const QStringList &r : paramRows())
        list.append({r.value(ColCode), r.value(ColName)});
    return list;
}

// Turns a cell into a hexadecimal text: "6040H" becomes "0x604000", and "2000H-1" becomes
// "0x200001" because the dash turns into a zero. "NA" passes through unchanged, and an empty cell
// gives "0x00".
QString DataCenter::coeAddressText(const QString &cell) {
    if (cell == QLatin1String("NA"))
        return cell;
    QString text = QStringLiteral("0x") + cell;
    text.remove(QLatin1Char('H'));
    if (text.contains(QLatin1Char('-')))
        text.replace(QLatin1Char('-'), QLatin1Char('0'));
    else
        text += QLatin1String("00");
    return text;
}

// The braces fill ParamRow by position, so this order must follow that of its members.
ParamRow DataCenter::displayRow(const QStringList &r) const {
    return {r.value(ColCode),   r.value(ColName),   r.value(ColDefault),
            r.value(ColMin),    r.value(ColMax),    r.value(ColUnit),
            r.value(ColModify), r.value(ColEffect), coeAddressText(r.value(ColCoe))};
}

// Group 3 is looked up as "P03" and group 12 as "P12", anywhere in the label.
QList<ParamRow> DataCenter::groupParamRows(int group) const {
    QList<ParamRow> out;
    const QString key = group < 10 ? QStringLiteral("P0%1").arg(group) : QStringLiteral("P%1").arg(group);
    // Without a userLevel_ callback the caller is treated as an ordinary user.
    const QString level = userLevel_ ? userLevel_() : QStringLiteral("用户");
    for (const QStringList &r : paramRows()) {
        if (!r.value(ColGroup).contains(key))
            continue;
        const QString visible = r.value(ColVisible);
        // Hidden rows are withheld even from developers. Any value other than the two known ones,
        // a blank included, is shown to developers only.
        if (visible == kHidden)
            continue;
        if (visible != kUserVisible && level != kDeveloper)
            continue;
        out << displayRow(r);
    }
    return out;
}

// The database gives only the set of codes; order and content come from the sheet. Codes with no
// row are dropped, and the visibility column is not consulted. A failed query gives an empty list.
QList<ParamRow> DataCenter::commonParamRows() const {
    QList<ParamRow> out;
    QSqlQuery query(db_);
    if (!query.exec(QStringLiteral("SELECT funcCode FROM commonlyparam"))) {
        qWarning() << "查询失败:" << query.lastError().text();
        return out;
    }
    QSet<QString> codes;
    while (query.next())
        codes.insert(query.value(0).toString());
    for (const QStringList &r : paramRows()) {
        if (codes.contains(r.value(ColCode)))
            out << displayRow(r);
    }
    return out;
}

// A button code wins over a menu entry for the same code, and then out.options is left untouched.
bool DataCenter::paramOption(const QString &code, ParamOption &out) const {
    if (buttonCodes_.contains(code)) {
        out.kind = QStringLiteral("按键");
        return true;
    }
    auto it = options_.constFind(code);
    if (it == options_.constEnd())
        return false;
    out.kind = QStringLiteral("下拉菜单");
    out.options = it.value();
    return true;
}

// Edits the visibility cells in memory, so groupParamRows follows at once, but the next
// setWorkbookSheets discards the change. Row positions stay the same, so the indexes remain valid.
void DataCenter::setMotorParamsVisible(bool visible) {
    auto it = sheets_.find(kParamSheet);
    if (it == sheets_.end())
        return;
    for (QStringList &r : it.value()) {
        if (!specialCodes_.contains(r.value(ColCode)))
            continue;
        // Writing by index needs the cell to exist: a row of 3 cells is padded to 8 before cell 7
        // is set.
        while (r.size() <= ColVisible)
            r << QString();
        r[ColVisible] = visible ? kUserVisible : kHidden;
    }
}

// Merges all rows of one code into a single entry. The last row sets the title, the first
// non-empty short text is kept, and causes, ways and handling are gathered without repeats in
// sheet order.
bool DataCenter::collectAlarm(const QString &sheet, const QString &code, QStringList &texts) const {
    QString title, shortText;
    QStringList causes, ways, handling;
    for (const QStringList &r : sheets_.value(sheet)) {
        if (r.value(1) != code)
            continue;
        title = r.value(1) + r.value(2);
        if (shortText.isEmpty() && !r.value(4).isEmpty())
            shortText = r.value(4);
        if (!causes.contains(r.value(5)))
            causes << r.value(5);
        if (!ways.contains(r.value(6)))
            ways << r.value(6);
        if (!handling.contains(r.value(7)))
            handling << r.value(7);
    }
    if (title.isEmpty())
        return false;
    // Callers get five texts at fixed positions, so an empty one is kept rather than skipped.
    texts = QStringList{title, shortText, causes.join(QLatin1Char('\r')), ways.join(QLatin1Char('\r')),
                        handling.join(QLatin1Char('\r'))};
    return true;
}

// The alarm sheet is searched only when the fault sheet has no match. The texts are appended to
// out, so earlier content stays in front.
bool DataCenter::alarmInfo(const QString &code, QStringList &out) const {
    QStringList texts;
    if (!collectAlarm(kFaultSheet, code, texts) && !collectAlarm(kAlarmSheet, code, texts))
        return false;
    out << texts;
    return true;
}

// One "code, tab, command" line per row in sheet order; rows without a command are skipped,
// duplicates are not.
QByteArray DataCenter::aliasText() const {
    QString text;
    for (const QStringList &r : paramRows()) {
        if (!r.value(ColCmd).isEmpty())
            text += r.value(ColCode) + QLatin1Char('\t') + r.value(ColCmd) + QLatin1Char('\n');
    }
    return text.toUtf8();
}
