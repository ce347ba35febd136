// The shipped help file: a CHM that a viewer can open, whose table of contents
// names every page it holds (by the page's own title) and a page for each of
// the studio's pages and dialogs.

#include "kit.h"

#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTextCodec>

#include <chm_lib.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct ChmClose {
    void operator()(chmFile *f) const { chm_close(f); }
};
using Chm = std::unique_ptr<chmFile, ChmClose>;

QByteArray object(chmFile *chm, const char *path) {
    chmUnitInfo info{};
    if (chm_resolve_object(chm, path, &info) != CHM_RESOLVE_SUCCESS)
        return {};
    QByteArray bytes(int(info.length), '\0');
    const LONGINT64 got =
        chm_retrieve_object(chm, &info, reinterpret_cast<unsigned char *>(bytes.data()), 0, info.length);
    return got == LONGINT64(info.length) ? bytes : QByteArray();
}

int collectPages(chmFile *, chmUnitInfo *info, void *context) {
    const QString path = QString::fromUtf8(info->path);
    if (path.endsWith(QLatin1String(".html")))
        static_cast<QStringList *>(context)->append(path.mid(1));
    return CHM_ENUMERATOR_CONTINUE;
}

struct Entry {
    QString name;
    QString local;
};

// The sitemap entries of a table of contents, in order.
QList<Entry> tocEntries(const QString &toc) {
    static const QRegularExpression object(
        QStringLiteral("<OBJECT type=\"text/sitemap\">(.*?)</OBJECT>"),
        QRegularExpression::DotMatchesEverythingOption | QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression param(QStringLiteral("<param name=\"(\\w+)\" value=\"([^\"]*)\">"),
                                          QRegularExpression::CaseInsensitiveOption);
    QList<Entry> entries;
    for (auto it = object.globalMatch(toc); it.hasNext();) {
        Entry e;
        for (auto p = param.globalMatch(it.next().captured(1)); p.hasNext();) {
            const QRegularExpressionMatch m = p.next();
            if (m.captured(1).compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0)
                e.name = m.captured(2);
            else if (m.captured(1).compare(QLatin1String("Local"), Qt::CaseInsensitive) == 0)
                e.local = m.captured(2);
        }
        entries << e;
    }
    return entries;
}

}  // namespace

TEST(StudioHelp, TableOfContentsNamesEveryPage) {
    // As shipped: the copy a test application folder gets.
    const kdtest::TempAppDir app;
    ASSERT_TRUE(app.isValid());
    const QByteArray path = app.filePath(QStringLiteral("help/ArdoStudio_Helper.chm")).toLocal8Bit();
    const Chm chm(chm_open(path.constData()));
    ASSERT_TRUE(chm) << "no readable help file at " << path.constData();

    QStringList pages;
    chm_enumerate(chm.get(), CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES, collectPages, &pages);
    ASSERT_GE(pages.size(), 15) << pages.join(' ').toStdString();

    // The contents are written in the code page of the help's language.
    const QByteArray tocBytes = object(chm.get(), "/toc.hhc");
    ASSERT_FALSE(tocBytes.isEmpty());
    QTextCodec *gbk = QTextCodec::codecForName("GBK");
    ASSERT_TRUE(gbk);
    QTextCodec::ConverterState state;
    const QString toc = gbk->toUnicode(tocBytes.constData(), tocBytes.size(), &state);
    EXPECT_EQ(state.invalidChars, 0);
    const QList<Entry> entries = tocEntries(toc);

    QMap<QString, QString> nameOf;  // page -> name in the contents
    for (const Entry &e : entries) {
        EXPECT_FALSE(nameOf.contains(e.local)) << "listed twice: " << e.local.toStdString();
        nameOf.insert(e.local, e.name);
    }
    static const QRegularExpression title(QStringLiteral("<title>([^<]*)</title>"));
    for (const QString &page : pages) {
        SCOPED_TRACE(page.toStdString());
        ASSERT_TRUE(nameOf.contains(page)) << "not in the contents";
        const QByteArray html = object(chm.get(), ("/" + page).toUtf8().constData());
        ASSERT_FALSE(html.isEmpty());
        EXPECT_TRUE(html.contains("charset=utf-8"));
        const QRegularExpressionMatch m = title.match(QString::fromUtf8(html));
        ASSERT_TRUE(m.hasMatch());
        EXPECT_EQ(nameOf.value(page), m.captured(1));
    }
    for (const Entry &e : entries)
        EXPECT_TRUE(pages.contains(e.local)) << "the contents name a missing page: " << e.local.toStdString();

    // A page for each of the studio's pages, docks and dialogs, under the
    // names the studio shows.
    const QStringList names = nameOf.values();
    for (const char *shown :
         {"工具栏", "参数配置", "参数查找", "参数监控", "终端", "调试诊断", "采样设置", "频率特性分析",
          "电机/编码器配置", "总线配置", "程序位置", "硬件信息", "固件升级", "故障及报警", "故障及报警总表",
          "点动", "用户权限", "系统设置", "关于"}) {
        EXPECT_TRUE(names.contains(QString::fromUtf8(shown))) << "no page for " << shown;
    }
}
