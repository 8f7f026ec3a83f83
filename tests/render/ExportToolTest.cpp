#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct ToolRun
{
    int exitCode;
    QString errors;
};

ToolRun runTool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral(ORVADA_EXPORT_TOOL), arguments);
    EXPECT_TRUE(tool.waitForFinished(60000));
    return { tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
        QString::fromLocal8Bit(tool.readAllStandardError()) };
}

} // namespace

TEST(ExportTool, WritesThePageAndAMapAsPngAndPdf)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = dir.filePath(QStringLiteral("page.png"));
    ASSERT_EQ(runTool({ QStringLiteral("--builtin"), QStringLiteral("--size"),
                          QStringLiteral("400"), png })
                  .exitCode,
        0);
    const QImage page(png);
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(page.width(), 400);
    EXPECT_EQ(page.height(), 283); // A4 landscape

    const QString mapPng = dir.filePath(QStringLiteral("map.png"));
    ASSERT_EQ(runTool({ QStringLiteral("--builtin"), QStringLiteral("--map"), QStringLiteral("0"),
                          QStringLiteral("--size"), QStringLiteral("360x180"), mapPng })
                  .exitCode,
        0);
    const QImage map(mapPng);
    ASSERT_EQ(map.size(), QSize(360, 180));
    // Values may be joined to their options, negative ones too.
    const QString joinedPng = dir.filePath(QStringLiteral("joined.png"));
    ASSERT_EQ(runTool({ QStringLiteral("--builtin"), QStringLiteral("--map=0"),
                          QStringLiteral("--extent=-100,-50,100,50"), QStringLiteral("--size=200"),
                          joinedPng })
                  .exitCode,
        0);
    EXPECT_EQ(QImage(joinedPng).size(), QSize(200, 100));
    // Not a blank image: the map's data shows.
    int differing = 0;
    for (int y = 0; y < map.height(); y += 3)
        for (int x = 0; x < map.width(); x += 3)
            differing += map.pixel(x, y) != map.pixel(0, 0);
    EXPECT_GT(differing, 100);

    for (const QStringList &extra :
        { QStringList {}, QStringList { QStringLiteral("--map"), QStringLiteral("World") } }) {
        const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
        QFile::remove(pdf);
        ASSERT_EQ(runTool(QStringList { QStringLiteral("--builtin") } + extra + QStringList { pdf })
                      .exitCode,
            0);
        QFile file(pdf);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.read(5) == "%PDF-");
        EXPECT_GT(file.size(), 500);
    }
}

TEST(ExportTool, RendersASampleDocument)
{
    // A real document: its page, and one of its maps at an extent of its own units, with a
    // layer whose data is missing reported but not fatal.
    QTemporaryDir dir;
    const QString samples = QStringLiteral(ORVADA_SAMPLES_DIR);
    const QString page = dir.filePath(QStringLiteral("page.png"));
    ASSERT_EQ(runTool({ samples + QStringLiteral("/world-and-europe.gvd"), QStringLiteral("--dpi"),
                          QStringLiteral("50"), page })
                  .exitCode,
        0);
    EXPECT_EQ(QImage(page).size(), QSize(585, 413)); // A4 at 50 dpi

    const QString map = dir.filePath(QStringLiteral("europe.png"));
    ASSERT_EQ(runTool({ samples + QStringLiteral("/world-and-europe.gvd"), QStringLiteral("--map"),
                          QStringLiteral("Europe"), QStringLiteral("--extent"),
                          QStringLiteral("3000000,2000000,5000000,4000000"),
                          QStringLiteral("--size"), QStringLiteral("200"), map })
                  .exitCode,
        0);
    EXPECT_EQ(QImage(map).size(), QSize(200, 200));

    const ToolRun missing = runTool({ samples + QStringLiteral("/missing-source.gvd"),
        dir.filePath(QStringLiteral("missing.png")) });
    EXPECT_EQ(missing.exitCode, 0);
    EXPECT_TRUE(missing.errors.contains(QLatin1String("warning"))) << missing.errors.toStdString();
}

TEST(ExportTool, RefusesBadRequestsClearly)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.png"));
    struct Case
    {
        const char *name;
        QStringList arguments;
        int exitCode;
        const char *says;
    };
    const Case cases[] = {
        { "no arguments", {}, 2, "Usage" },
        { "unknown option", { QStringLiteral("--frobnicate"), QStringLiteral("--builtin"), out }, 2,
            "unknown option" },
        { "wrong format", { QStringLiteral("--builtin"), dir.filePath(QStringLiteral("out.jpg")) },
            2, ".png or .pdf" },
        { "bad extent",
            { QStringLiteral("--builtin"), QStringLiteral("--map"), QStringLiteral("0"),
                QStringLiteral("--extent"), QStringLiteral("5,5,1,1"), out },
            2, "--extent" },
        { "bad size",
            { QStringLiteral("--builtin"), QStringLiteral("--size"), QStringLiteral("0x10"), out },
            2, "--size" },
        { "value on a flag", { QStringLiteral("--builtin=yes"), out }, 2, "takes no value" },
        { "empty joined value", { QStringLiteral("--builtin"), QStringLiteral("--size="), out }, 2,
            "--size" },
        { "missing document", { dir.filePath(QStringLiteral("none.gvd")), out }, 1, "none.gvd" },
        { "unknown map",
            { QStringLiteral("--builtin"), QStringLiteral("--map"), QStringLiteral("Mars"), out },
            1, "Mars" },
        { "unwritable output",
            { QStringLiteral("--builtin"), dir.filePath(QStringLiteral("no/such/dir/out.png")) }, 1,
            "cannot write" },
    };
    for (const Case &c : cases) {
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
        EXPECT_TRUE(run.errors.contains(QLatin1String(c.says)))
            << c.name << ": " << run.errors.toStdString();
    }
    EXPECT_FALSE(QFile::exists(out));
}
