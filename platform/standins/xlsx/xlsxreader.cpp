// Reading an .xlsx file: a zip of XML parts. The package relations lead to the
// workbook part, its relations to the sheet parts and the shared strings.

#include "xlsxdocument.h"

#include <QHash>
#include <QSet>
#include <QXmlStreamReader>

#include <quazip5/quazip.h>
#include <quazip5/quazipfile.h>

#include <new>

namespace xlsx {

namespace {

// Excel writes characters XML cannot carry as "_xHHHH_" (a CR as "_x000D_").
QString decodeEscapes(const QString &text) {
    if (!text.contains(QLatin1String("_x")))
        return text;
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('_') && i + 6 < text.size() && text[i + 1] == QLatin1Char('x') &&
            text[i + 6] == QLatin1Char('_')) {
            bool ok = false;
            const ushort code = text.midRef(i + 2, 4).toUShort(&ok, 16);
            if (ok) {
                out += QChar(code);
                i += 6;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The joined text of an <si> or <is> element: its <t>, or the <t> of its runs;
// phonetic hints (<rPh>) are not part of the text.
QString readRichText(QXmlStreamReader &xml) {
    QString text;
    const QString outer = xml.name().toString();
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == outer)
            break;
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("rPh")) {
            xml.skipCurrentElement();
        } else if (xml.name() == QLatin1String("t")) {
            text += xml.readElementText(QXmlStreamReader::IncludeChildElements);
        }
    }
    return decodeEscapes(text);
}

QString relationId(const QXmlStreamAttributes &attrs) {
    for (const QXmlStreamAttribute &a : attrs) {
        if (a.name() == QLatin1String("id") && !a.namespaceUri().isEmpty())
            return a.value().toString();
    }
    for (const QXmlStreamAttribute &a : attrs) {
        if (a.qualifiedName().endsWith(QLatin1String(":id")))
            return a.value().toString();
    }
    return {};
}

// "worksheets/sheet1.xml" relative to the folder of `base`, or "/xl/..." absolute.
QString resolvePart(const QString &base, const QString &target) {
    if (target.startsWith(QLatin1Char('/')))
        return target.mid(1);
    const int slash = base.lastIndexOf(QLatin1Char('/'));
    QString path = slash < 0 ? target : base.left(slash + 1) + target;
    QStringList parts;
    for (const QString &p : path.split(QLatin1Char('/'))) {
        if (p == QLatin1String(".."))
            parts.isEmpty() ? void() : parts.removeLast();
        else if (!p.isEmpty() && p != QLatin1String("."))
            parts << p;
    }
    return parts.join(QLatin1Char('/'));
}

QString relsOf(const QString &part) {
    const int slash = part.lastIndexOf(QLatin1Char('/'));
    return part.left(slash + 1) + QLatin1String("_rels/") + part.mid(slash + 1) + QLatin1String(".rels");
}

struct Relation {
    QString type;
    QString target;
};

}  // namespace

class Reader {
public:
    explicit Reader(const QString &fileName) : zip_(fileName) {}

    bool load(Document *doc) {
        if (!zip_.open(QuaZip::mdUnzip)) {
            doc->error_ = QStringLiteral("not a zip file");
            return false;
        }
        QString workbookPart = QStringLiteral("xl/workbook.xml");
        for (const Relation &r : relations(QStringLiteral("_rels/.rels"), QString())) {
            if (r.type.endsWith(QLatin1String("/officeDocument"))) {
                workbookPart = r.target;
                break;
            }
        }
        QByteArray workbook;
        if (!part(workbookPart, &workbook)) {
            doc->error_ = QStringLiteral("no workbook part");
            return false;
        }
        QHash<QString, Relation> rels;
        QString sharedPart;
        const QList<Relation> wbRels = relations(relsOf(workbookPart), workbookPart, &rels);
        for (const Relation &r : wbRels) {
            if (r.type.endsWith(QLatin1String("/sharedStrings")))
                sharedPart = r.target;
        }
        if (!sharedPart.isEmpty())
            readSharedStrings(sharedPart);

        int activeTab = 0;
        QList<QPair<QString, QString>> sheets;  // name, part
        QXmlStreamReader xml(workbook);
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            if (xml.name() == QLatin1String("workbookView")) {
                activeTab = xml.attributes().value(QLatin1String("activeTab")).toInt();
            } else if (xml.name() == QLatin1String("sheet")) {
                const QString name = xml.attributes().value(QLatin1String("name")).toString();
                const Relation r = rels.value(relationId(xml.attributes()));
                if (!r.target.isEmpty())
                    sheets.append({name, r.target});
            }
        }
        if (xml.hasError()) {
            doc->error_ = QStringLiteral("workbook part: ") + xml.errorString();
            return false;
        }
        if (sheets.size() > kMaxSheets) {
            doc->error_ = QStringLiteral("%1 sheets, more than %2").arg(sheets.size()).arg(kMaxSheets);
            return false;
        }
        doc->sheets_.clear();
        for (const auto &s : sheets) {
            auto sheet = std::make_unique<Worksheet>(s.first);
            QByteArray data;
            if (part(s.second, &data) && !readSheet(data, sheet.get())) {
                doc->error_ =
                    QStringLiteral("sheet \"%1\": a row or column beyond the format's limits").arg(s.first);
                return false;
            }
            if (!damage_.isEmpty())
                break;
            doc->sheets_.push_back(std::move(sheet));
        }
        if (!damage_.isEmpty()) {
            doc->error_ = damage_;
            return false;
        }
        doc->current_ = doc->sheets_.empty() ? -1 : qBound(0, activeTab, int(doc->sheets_.size()) - 1);
        return true;
    }

private:
    // Reads a part, once: a part asked for again (two sheet entries, or a
    // sheet and the shared strings, naming one part) or one that unpacks
    // beyond the limits makes the file damaged (`damage_`), and gives nothing.
    bool part(const QString &name, QByteArray *data) {
        if (!damage_.isEmpty() || !zip_.setCurrentFile(name))
            return false;
        if (read_.contains(name)) {
            damage_ = QStringLiteral("part \"%1\" is named twice").arg(name);
            return false;
        }
        read_.insert(name);
        QuaZipFile f(&zip_);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        QByteArray out;
        char chunk[64 * 1024];
        for (;;) {
            const qint64 n = f.read(chunk, sizeof chunk);
            if (n <= 0) {
                if (n < 0) {
                    f.close();
                    return false;
                }
                break;
            }
            unpacked_ += n;
            if (out.size() + n > kMaxPartBytes || unpacked_ > kMaxUnpackedBytes) {
                damage_ = QStringLiteral("part \"%1\" unpacks beyond the limit").arg(name);
                f.close();
                return false;
            }
            out.append(chunk, int(n));
        }
        f.close();
        if (f.getZipError() != UNZ_OK)
            return false;
        *data = out;
        return true;
    }

    QList<Relation> relations(const QString &relsPart, const QString &source,
                              QHash<QString, Relation> *byId = nullptr) {
        QList<Relation> out;
        QByteArray data;
        if (!part(relsPart, &data))
            return out;
        QXmlStreamReader xml(data);
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("Relationship")) {
                const QXmlStreamAttributes a = xml.attributes();
                if (a.value(QLatin1String("TargetMode")) == QLatin1String("External"))
                    continue;
                Relation r{a.value(QLatin1String("Type")).toString(),
                           resolvePart(source, a.value(QLatin1String("Target")).toString())};
                out.append(r);
                if (byId)
                    byId->insert(a.value(QLatin1String("Id")).toString(), r);
            }
        }
        return out;
    }

    void readSharedStrings(const QString &name) {
        QByteArray data;
        if (!part(name, &data))
            return;
        QXmlStreamReader xml(data);
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("si"))
                shared_.append(readRichText(xml));
        }
    }

    // False when the sheet names a row or column beyond the format's limits:
    // such a file is damaged, and its numbers must not reach any arithmetic.
    bool readSheet(const QByteArray &data, Worksheet *sheet) {
        QXmlStreamReader xml(data);
        int row = 0, nextColumn = 1;
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            const QStringRef name = xml.name();
            if (name == QLatin1String("row")) {
                // A row without a usable number follows the one before it.
                const qint64 r = rowNumber(xml.attributes().value(QLatin1String("r")));
                if (r > kMaxRows || (r <= 0 && row >= kMaxRows))
                    return false;
                row = r > 0 ? int(r) : row + 1;
                nextColumn = 1;
            } else if (name == QLatin1String("c")) {
                const QXmlStreamAttributes a = xml.attributes();
                int r = row, c = nextColumn;
                const QString ref = a.value(QLatin1String("r")).toString();
                if (!ref.isEmpty()) {
                    const RefCheck check = checkCellRef(QStringView(ref), &r, &c);
                    if (check == RefCheck::OutOfRange)
                        return false;
                    if (check == RefCheck::Malformed) {
                        xml.skipCurrentElement();
                        continue;
                    }
                } else if (c > kMaxColumns) {
                    return false;
                }
                if (r < 1)
                    r = 1;
                row = r;
                nextColumn = c + 1;
                readCell(xml, a.value(QLatin1String("t")).toString(), sheet, r, c);
            } else if (name == QLatin1String("mergeCell")) {
                const QString ref = xml.attributes().value(QLatin1String("ref")).toString();
                for (const QString &corner : ref.split(QLatin1Char(':'))) {
                    int r = 0, c = 0;
                    if (checkCellRef(QStringView(corner), &r, &c) == RefCheck::OutOfRange)
                        return false;
                }
                const CellRange range = CellRange::fromRef(ref);
                if (range.isValid())
                    sheet->addMerged(range);
            }
        }
        return true;
    }

    // The number of a <row r="..."> as written: a run of digits, a plus sign
    // allowed (however long: anything past the format's limit is just "too
    // far"), else 0.
    static qint64 rowNumber(const QStringRef &text) {
        QString t = text.trimmed().toString();
        if (t.startsWith(QLatin1Char('+')))
            t.remove(0, 1);
        if (t.isEmpty())
            return 0;
        qint64 n = 0;
        for (const QChar ch : t) {
            if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
                return 0;
            n = qMin<qint64>(n * 10 + (ch.unicode() - '0'), qint64(kMaxRows) + 1);
        }
        return n;
    }

    void readCell(QXmlStreamReader &xml, const QString &type, Worksheet *sheet, int row, int column) {
        QString value;
        bool hasValue = false;
        QVariant inlineText;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isEndElement() && xml.name() == QLatin1String("c"))
                break;
            if (!xml.isStartElement())
                continue;
            if (xml.name() == QLatin1String("v")) {
                value = xml.readElementText();
                hasValue = true;
            } else if (xml.name() == QLatin1String("is")) {
                inlineText = readRichText(xml);
            } else {
                xml.skipCurrentElement();
            }
        }
        QVariant v;
        if (type == QLatin1String("inlineStr")) {
            v = inlineText;
        } else if (hasValue) {
            if (type == QLatin1String("s")) {
                const int i = value.toInt();
                v = i >= 0 && i < shared_.size() ? shared_[i] : QString();
            } else if (type == QLatin1String("b")) {
                v = value.trimmed() == QLatin1String("1");
            } else if (type == QLatin1String("str") || type == QLatin1String("e") ||
                       type == QLatin1String("d")) {
                v = decodeEscapes(value);
            } else {
                bool ok = false;
                const double d = value.trimmed().toDouble(&ok);
                v = ok ? QVariant(d) : QVariant(decodeEscapes(value));
            }
        }
        if (v.isValid())
            sheet->setCell(row, column, v);
        else
            sheet->touchCell(row, column);
    }

    QuaZip zip_;
    QStringList shared_;
    QSet<QString> read_;  // parts read so far
    qint64 unpacked_ = 0;
    QString damage_;  // why the file is damaged, found while reading a part
};

Document::Document(const QString &fileName) {
    Reader reader(fileName);
    try {
        loaded_ = reader.load(this);
    } catch (const std::bad_alloc &) {
        // Within the limits a workbook still needs memory; without it the
        // file cannot be read, which is no reason to end the program.
        error_ = QStringLiteral("out of memory");
        loaded_ = false;
    }
    if (!loaded_) {
        sheets_.clear();
        current_ = -1;
    }
}

}  // namespace xlsx
