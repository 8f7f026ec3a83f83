// The export tool through its real binary: what it writes, what it refuses and with which exit
// status, --all-maps's file names, its warnings, its progress on a terminal, its manual page.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// What one finished run left behind. The exit code is -1 when the process crashed, a value that
// none of the expected 0, 1 and 2 can match by accident.
struct ToolRun
{
    int exitCode;
    QString output;
    QString errors;
};

// Starts the program and blocks until it ends, so a caller may read the files it wrote as soon as
// this returns. Naming another program lets a wrapper such as strace be started, with the tool's
// own path passed among the arguments.
ToolRun runTool(const QStringList &arguments,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
    const QString &program = QStringLiteral(ORVADA_EXPORT_TOOL))
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(program, arguments);
    // Two minutes at most. This is an EXPECT since googletest's fatal assertions need a function
    // returning void; a timeout or a failed start still marks the test as failed, whatever the
    // returned values hold.
    EXPECT_TRUE(tool.waitForFinished(120000));
    // The exit code means something only after a normal exit, hence the check. QProcess keeps the
    // two streams apart by default, so tests can tell results on standard output from messages on
    // standard error.
    return { tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
        QString::fromLocal8Bit(tool.readAllStandardOutput()),
        QString::fromLocal8Bit(tool.readAllStandardError()) };
}

// Returns the full path, ready to be passed as an argument. The file is closed when the function
// returns, so the text has been flushed to disk before a caller starts the tool on it.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
}

// A document of one page and the given maps, each with a square of inline data.
QByteArray document(
    const QStringList &mapNames, const char *page = R"("width": 297, "height": 210)")
{
    // The names go into the JSON unescaped, so a caller may pass JSON escapes but no bare quote.
    // The list must not be empty: its first name becomes the focus map and the one map that the
    // page's frame shows. Each map's visible bounds are 40 by 20 units, which fixes the 2:1 shape
    // of images made from it.
    QByteArray maps;
    for (const QString &name : mapNames) {
        // The comma goes before each map but the first, since JSON allows none after the last.
        if (!maps.isEmpty())
            maps += ',';
        maps += R"({ "name": ")" + name.toUtf8() + R"(", "visibleBounds": [-20, -10, 20, 10],
            "layers": [{ "features": [{ "type": "Polygon",
                "coordinates": [[[-5, -5], [5, -5], [5, 5], [-5, 5], [-5, -5]]] }] }] })";
    }
    return R"({ "format": "orvada-map-document", "version": 1, "page": { )" + QByteArray(page)
        + R"( }, "maps": [)" + maps + R"(], "focusMap": ")" + mapNames.first().toUtf8()
        + R"(", "elements": [{ "type": "mapFrame", "map": ")" + mapNames.first().toUtf8()
        + R"(", "place": { "x": 0, "y": 0, "width": 100, "height": 100 } }] })";
}

} // namespace

TEST(ExportTool, WritesThePageAndAMapAsPngAndPdf)
{
    // The folder and all the tool writes into it are deleted when this object goes out of scope at
    // the end of the test.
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
    // Only the width was asked for; the height follows from the page's shape: 400 * 210 / 297 =
    // 282.8, rounded to 283.
    EXPECT_EQ(page.height(), 283); // A4 landscape

    const QString mapPng = dir.filePath(QStringLiteral("map.png"));
    ASSERT_EQ(runTool({ QStringLiteral("--builtin"), QStringLiteral("--map"), QStringLiteral("0"),
                          QStringLiteral("--size"), QStringLiteral("360x180"), mapPng })
                  .exitCode,
        0);
    const QImage map(mapPng);
    // With both sides given, the image has exactly that size. This one is fatal because the pixel
    // loop further down reads from the image.
    ASSERT_EQ(map.size(), QSize(360, 180));
    // Values may be joined to their options, or follow them, negative ones too.
    for (const QStringList &extent : { QStringList { QStringLiteral("--extent=-100,-50,100,50") },
             QStringList { QStringLiteral("--extent"), QStringLiteral("-100,-50,100,50") } }) {
        const QString joinedPng = dir.filePath(QStringLiteral("joined.png"));
        // Both passes write to the same name, so the earlier image is removed first; otherwise a
        // second run that wrote nothing would be judged by the first one's file.
        QFile::remove(joinedPng);
        ASSERT_EQ(runTool(QStringList { QStringLiteral("--builtin"), QStringLiteral("--map=0") }
                      + extent + QStringList { QStringLiteral("--size=200"), joinedPng })
                      .exitCode,
            0);
        // The extent is 200 units by 100, so a width of 200 pixels gives a height of 100.
        EXPECT_EQ(QImage(joinedPng).size(), QSize(200, 100));
    }
    // Not a blank image: the map's data shows.
    int differing = 0;
    // Every third pixel each way is compared with the top left one: 120 * 60 = 7200 samples, of
    // which more than 100 must differ. The threshold is low so that changes of style or data don't
    // break the test.
    for (int y = 0; y < map.height(); y += 3)
        for (int x = 0; x < map.width(); x += 3)
            differing += map.pixel(x, y) != map.pixel(0, 0);
    EXPECT_GT(differing, 100);

    // The first pass exports the page, the second a single map. The map is chosen by its name
    // here, where the image runs above chose it by its number.
    for (const QStringList &extra :
        { QStringList {}, QStringList { QStringLiteral("--map"), QStringLiteral("World") } }) {
        const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
        QFile::remove(pdf);
        ASSERT_EQ(runTool(QStringList { QStringLiteral("--builtin") } + extra + QStringList { pdf })
                      .exitCode,
            0);
        QFile file(pdf);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The signature that every PDF file starts with; the size check after it rules out a file
        // that holds little more than a header.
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
    // 297 mm / 25.4 * 50 = 584.6 and 210 mm / 25.4 * 50 = 413.4, each rounded to the nearest
    // pixel.
    EXPECT_EQ(QImage(page).size(), QSize(585, 413)); // A4 at 50 dpi

    const QString map = dir.filePath(QStringLiteral("europe.png"));
    ASSERT_EQ(runTool({ samples + QStringLiteral("/world-and-europe.gvd"), QStringLiteral("--map"),
                          QStringLiteral("Europe"), QStringLiteral("--extent"),
                          QStringLiteral("3000000,2000000,5000000,4000000"),
                          QStringLiteral("--size"), QStringLiteral("200"), map })
                  .exitCode,
        0);
    // The extent is two million units each way, so the width of 200 gives a square image.
    EXPECT_EQ(QImage(map).size(), QSize(200, 200));
}

TEST(ExportTool, PrintsEachWarningOnce)
{
    QTemporaryDir dir;
    const ToolRun missing = runTool({ QStringLiteral(ORVADA_SAMPLES_DIR "/missing-source.gvd"),
        dir.filePath(QStringLiteral("missing.png")) });
    EXPECT_EQ(missing.exitCode, 0);
    const QStringList lines = missing.errors.split(QLatin1Char('\n'));
    const QStringList warnings = lines.filter(QStringLiteral("orvada-export: warning: "));
    // Fatal, because the loop below would pass without checking anything if there were no
    // warnings.
    ASSERT_FALSE(warnings.isEmpty()) << missing.errors.toStdString();
    // Whole lines are compared, so two warnings that differ in any detail count as two, while the
    // same text printed twice fails.
    for (const QString &warning : warnings)
        EXPECT_EQ(lines.count(warning), 1) << warning.toStdString();
    // A warning doesn't stop the export: the image is written and the exit status above stays 0.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("missing.png"))));
}

TEST(ExportTool, SaysWhatGdalSaysInItsOwnWarningsOnly)
{
    // A GeoPackage whose table of coordinate systems gives a URL: GDAL cannot parse it and
    // says so on standard error unless the engine takes its words.
    QTemporaryDir dir;
    const QString gpkg = dir.filePath(QStringLiteral("europe.gpkg"));
    // The test works on a copy because it is about to change the database, and the sample serves
    // other tests too.
    ASSERT_TRUE(QFile::copy(QStringLiteral(ORVADA_SAMPLES_DIR "/data/europe-110m.gpkg"), gpkg));
    // A copy takes over the permissions of its source, so a sample from a read-only tree would
    // give a database that SQLite can't write to.
    QFile::setPermissions(gpkg, QFile::ReadOwner | QFile::WriteOwner);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(gpkg).constData(), &db), SQLITE_OK);
    // One call runs all three statements: the new system is added under the id 99999, then both
    // tables that name the layer's system are pointed to it. Changing only one of them would leave
    // the file contradicting itself.
    ASSERT_EQ(sqlite3_exec(db,
                  "INSERT INTO gpkg_spatial_ref_sys VALUES ('url', 99999, 'NONE', 99999, "
                  "'http://127.0.0.1:9/srs.wkt', NULL);"
                  "UPDATE gpkg_contents SET srs_id = 99999;"
                  "UPDATE gpkg_geometry_columns SET srs_id = 99999;",
                  nullptr, nullptr, nullptr),
        SQLITE_OK)
        << sqlite3_errmsg(db);
    // Closed before the tool opens the file, so that no handle of the test is still on the
    // database.
    sqlite3_close(db);
    // The source is a bare file name: the document is written into the folder that holds the
    // altered copy.
    const QString doc = writeFile(dir, QStringLiteral("url.gvd"),
        R"({ "format": "orvada-map-document", "version": 1, "page": { "width": 10, "height": 10 },
             "maps": [ { "name": "M", "layers": [ { "source": "europe.gpkg" } ] } ],
             "focusMap": "M" })");
    const ToolRun run = runTool({ doc, dir.filePath(QStringLiteral("url.png")) });
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    // Standard error is compared as a whole, not searched. A line printed by GDAL itself, or the
    // same warning given twice, would make the two texts differ.
    EXPECT_EQ(run.errors,
        QStringLiteral("orvada-export: warning: %1: map \"M\", layer \"europe\": "
                       "http://127.0.0.1:9/srs.wkt was not fetched: the viewer never reaches "
                       "the network\n")
            .arg(doc));
}

// Qt's start, as the tool makes it: no display, desktop theme or session bus that the
// environment names, and no runtime folder made in the temporary folder (Qt 6.4 makes one
// there where the environment names none that it may use).
TEST(ExportTool, StartsQtWithoutDisplayOrRuntimeFolder)
{
    QTemporaryDir dir;
    // An empty folder of the test's own stands in for the temporary folder, so that anything left
    // in it must come from the tool.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("tmp")));
    // A user's first run, with no runtime folder named.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("TMPDIR"), dir.filePath(QStringLiteral("tmp")));
    // And a desktop's, whose display the tool cannot reach.
    QProcessEnvironment desktop = environment;
    // Each of these would lead Qt astray if it were heeded: a platform that needs a display, a
    // display number, a theme that talks to the session bus, and a bus address at a path where the
    // test creates nothing.
    desktop.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    desktop.insert(QStringLiteral("DISPLAY"), QStringLiteral(":54321"));
    desktop.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("xdgdesktopportal"));
    desktop.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("bus")));
    const QStringList export_ { QStringLiteral("--builtin"), QStringLiteral("--size=200"),
        dir.filePath(QStringLiteral("page.png")) };
    for (const QProcessEnvironment &e : { environment, desktop }) {
        QFile::remove(dir.filePath(QStringLiteral("page.png")));
        const ToolRun run = runTool(export_, e);
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
        // Qt reports trouble with its platform, theme or runtime folder on standard error, so an
        // exit status of 0 alone would not show that the start was quiet.
        EXPECT_EQ(run.errors, QString());
        EXPECT_FALSE(QImage(dir.filePath(QStringLiteral("page.png"))).isNull());
        // Hidden entries are listed too, since a name starting with a dot would otherwise go
        // unnoticed.
        EXPECT_EQ(QDir(dir.filePath(QStringLiteral("tmp")))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
    }

    // What the kernel is asked for: no folder made, and with a runtime folder it may use, no
    // socket at all (without one, Qt 6.4 looks the user's name up before its fallback).
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    // Skipping leaves the test here, but the checks above have run by then and their failures
    // still count.
    if (strace.isEmpty())
        GTEST_SKIP() << "no strace here";
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    // Mode 0700 matters: Qt accepts a runtime folder only if it belongs to the user and nobody
    // else has access to it.
    ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
    for (const bool withRuntime : { true, false }) {
        // Copied afresh from the environment without a runtime folder, so the second pass doesn't
        // inherit the variable set in the first.
        QProcessEnvironment traced = environment;
        if (withRuntime)
            traced.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        const QString log = dir.filePath(QStringLiteral("strace.log"));
        // strace follows threads and child processes with -f, and writes its log to a file so that
        // it doesn't mix with the tool's standard error. It exits with the status of the program
        // it traced, so the exit code below is still the tool's.
        const ToolRun underTrace
            = runTool(QStringList { QStringLiteral("-f"), QStringLiteral("-qq"),
                          QStringLiteral("-e"), QStringLiteral("trace=%network,mkdir,mkdirat"),
                          QStringLiteral("-o"), log, QStringLiteral(ORVADA_EXPORT_TOOL) }
                    + export_,
                traced, strace);
        // Tracing may be forbidden where the tests run, as in some containers. That says nothing
        // about the tool, so the test is skipped; a failure that doesn't mention ptrace is still
        // reported by the assertion below.
        if (underTrace.exitCode != 0
            && underTrace.errors.contains(QLatin1String("ptrace"), Qt::CaseInsensitive))
            GTEST_SKIP() << "strace cannot trace here: " << underTrace.errors.toStdString();
        ASSERT_EQ(underTrace.exitCode, 0) << underTrace.errors.toStdString();
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        for (const QString &line : QString::fromLocal8Bit(file.readAll()).split('\n')) {
            // Only a call that succeeded ends in "= 0". An attempt that failed, say with "= -1
            // EEXIST", made no folder and is let through.
            EXPECT_FALSE(
                line.contains(QLatin1String("mkdir")) && line.endsWith(QLatin1String("= 0")))
                << line.toStdString();
            if (withRuntime) {
                EXPECT_FALSE(line.contains(QLatin1String("socket("))
                    || line.contains(QLatin1String("connect(")))
                    << line.toStdString();
            }
        }
    }
}

TEST(ExportTool, RefusesBadRequestsClearly)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.png"));
    const QString twoMaps
        = writeFile(dir, QStringLiteral("two.gvd"), document({ "A_B-1", "A/B", "A_B" }));
    // The largest page the format allows, at the default resolution.
    const QString hugePage = writeFile(dir, QStringLiteral("huge.gvd"),
        document({ "Map" }, R"("width": 5000, "height": 5000, "units": "mm")"));
    const QString builtin = QStringLiteral("--builtin");
    struct Case
    {
        // Printed with each failure, since all the cases run through the same few assertions.
        const char *name;
        QStringList arguments;
        // 2 for a command line that is wrong in itself, 1 for one that is well formed but whose
        // input is refused or whose output can't be written.
        int exitCode;
        // Pieces of text that must all appear on standard error; the wording around them may
        // change freely.
        QStringList says;
    };
    // The size cases sit on both sides of two limits. A side of 30001 is bad usage, while
    // 30000x30000 passes that check and is refused for its 900 million pixels. The huge page gives
    // 5000 / 25.4 * 150 = 29527.6, so 29528 pixels a side at 150 dpi. The tall extent turns a
    // width of 30000 into a height of 30 billion, more than a 32-bit integer holds.
    const Case cases[] = {
        { "no arguments", {}, 2, { "Usage", "--help" } },
        { "unknown option", { QStringLiteral("--frobnicate"), builtin, out }, 2,
            { "Unknown option 'frobnicate'" } },
        { "unknown short option", { QStringLiteral("-x"), builtin, out }, 2,
            { "Unknown option 'x'" } },
        { "wrong format", { builtin, dir.filePath(QStringLiteral("out.jpg")) }, 2,
            { ".png or .pdf" } },
        { "too many arguments", { builtin, out, out }, 2, { "a document and an output" } },
        { "bad extent",
            { builtin, QStringLiteral("--map"), QStringLiteral("0"), QStringLiteral("--extent"),
                QStringLiteral("5,5,1,1"), out },
            2, { "--extent" } },
        { "extent without a map", { builtin, QStringLiteral("--extent=0,0,1,1"), out }, 2,
            { "--extent needs --map" } },
        { "bad size", { builtin, QStringLiteral("--size"), QStringLiteral("0x10"), out }, 2,
            { "--size" } },
        { "size past the side limit", { builtin, QStringLiteral("--size=30001"), out }, 2,
            { "--size" } },
        { "bad dpi", { builtin, QStringLiteral("--dpi=0"), out }, 2, { "--dpi" } },
        // Each fixes the other: one of them would be dropped.
        { "size and dpi",
            { builtin, QStringLiteral("--size=300"), QStringLiteral("--dpi=10"), out }, 2,
            { "--size and --dpi do not go together" } },
        { "size and dpi of a map's PDF",
            { builtin, QStringLiteral("--map=0"), QStringLiteral("--dpi"), QStringLiteral("96"),
                QStringLiteral("--size"), QStringLiteral("100"),
                dir.filePath(QStringLiteral("out.pdf")) },
            2, { "--size and --dpi do not go together" } },
        { "value on a flag", { QStringLiteral("--builtin=yes"), out }, 2,
            { "Unexpected value after '--builtin'" } },
        { "missing value", { builtin, out, QStringLiteral("--map") }, 2,
            { "Missing value after '--map'" } },
        { "empty joined value", { builtin, QStringLiteral("--size="), out }, 2, { "--size" } },
        { "all maps without a pattern", { builtin, QStringLiteral("--all-maps"), out }, 2,
            { "{n} or {name}" } },
        { "all maps and one map",
            { builtin, QStringLiteral("--all-maps"), QStringLiteral("--map=0"),
                dir.filePath(QStringLiteral("{n}.png")) },
            2, { "--all-maps" } },
        { "missing document", { dir.filePath(QStringLiteral("none.gvd")), out }, 1,
            { "none.gvd" } },
        { "unknown map", { builtin, QStringLiteral("--map"), QStringLiteral("Mars"), out }, 1,
            { "Mars" } },
        { "unwritable output", { builtin, dir.filePath(QStringLiteral("no/such/dir/out.png")) }, 1,
            { "cannot write" } },
        { "unwritable pdf", { builtin, dir.filePath(QStringLiteral("no/such/dir/out.pdf")) }, 1,
            { "cannot write" } },
        { "page image too large", { hugePage, out }, 1,
            { "29528 x 29528 pixels", "--size", "--dpi" } },
        { "map image too large",
            { builtin, QStringLiteral("--map=0"), QStringLiteral("--size=30000x30000"), out }, 1,
            { "30000 x 30000 pixels", "--size" } },
        { "map image too large by its extent's aspect",
            { builtin, QStringLiteral("--map=0"), QStringLiteral("--extent=0,0,1,1000000"),
                QStringLiteral("--size=30000"), out },
            1, { "pixels" } },
        // "A/B" and "A_B" come out the same and get their numbers; "A_B-1" is then taken.
        { "all maps into one file",
            { twoMaps, QStringLiteral("--all-maps"), dir.filePath(QStringLiteral("{name}.png")) },
            1, { "maps 0 and 1 would both be written to" } },
    };
    // The expectations are not fatal, so one run reports every case that fails.
    for (const Case &c : cases) {
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.errors.toStdString();
        for (const QString &text : c.says)
            EXPECT_TRUE(run.errors.contains(text)) << c.name << ": " << run.errors.toStdString();
        // Messages belong on standard error alone; a script that reads standard output gets
        // nothing from a refused request.
        EXPECT_TRUE(run.output.isEmpty()) << c.name;
    }
    // Checked once after all the cases: no refusal may leave an image or a PDF behind, not even an
    // empty or partial one.
    EXPECT_TRUE(
        QDir(dir.path()).entryList({ QStringLiteral("*.png"), QStringLiteral("*.pdf") }).isEmpty());

    // The same huge page is fine at a size or a resolution that fits.
    for (const QString &fits : { QStringLiteral("--size=300"), QStringLiteral("--dpi=10") }) {
        // The width of 300 gives 300 pixels a side, and 10 dpi gives 5000 / 25.4 * 10, about 1969.
        const ToolRun run = runTool({ hugePage, fits, out });
        EXPECT_EQ(run.exitCode, 0) << fits.toStdString() << ": " << run.errors.toStdString();
        EXPECT_FALSE(QImage(out).isNull());
        // Removed so that the next pass can't be judged by this one's image.
        QFile::remove(out);
    }
}

TEST(ExportTool, WritesEveryMapToAFileOfItsOwn)
{
    QTemporaryDir dir;
    const QString longName = QString(70, QLatin1Char('L'));
    // Each name tries one rule of turning names into file names. The raw string hands its
    // backslashes on to the JSON, whose parser turns them into a real tab and a bell character.
    const QString path = writeFile(dir, QStringLiteral("maps.gvd"),
        document({ "Europe", "Europe/West", "Europe_West", ".hidden", R"(tab\tand\u0007bell)", "..",
            longName }));
    // The outputs get a folder of their own, so the listing below holds nothing but them and not
    // the document.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("out")));

    const ToolRun named = runTool({ QStringLiteral("--all-maps"), QStringLiteral("--size=64"), path,
        dir.filePath(QStringLiteral("out/map {name}.png")) });
    ASSERT_EQ(named.exitCode, 0) << named.errors.toStdString();
    // A slash, a control character and a leading dot each become an underscore, so ".." ends up as
    // "_." before the extension. The two names that then read "Europe_West" are both numbered,
    // while "Europe" stays as it is. The name of 70 letters is cut to 64.
    QStringList expected { "map Europe.png", "map Europe_West-1.png", "map Europe_West-2.png",
        "map _hidden.png", "map tab_and_bell.png", "map _..png",
        "map " + QString(64, QLatin1Char('L')) + ".png" };
    // The folder is listed in order of name, not of map, so the expected names are sorted as well.
    // Comparing the full lists also catches a file too many.
    expected.sort();
    EXPECT_EQ(
        QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files, QDir::Name), expected);
    // 64 pixels wide and, with bounds of 40 by 20 units, 32 high.
    for (const QString &file : expected)
        EXPECT_EQ(QImage(dir.filePath(QStringLiteral("out/") + file)).size(), QSize(64, 32))
            << file.toStdString();

    // Numbers, and PDF.
    const ToolRun numbered = runTool(
        { QStringLiteral("--all-maps"), path, dir.filePath(QStringLiteral("out/{n}.pdf")) });
    ASSERT_EQ(numbered.exitCode, 0) << numbered.errors.toStdString();
    // {n} counts from 0, so the seven maps give 0.pdf to 6.pdf.
    for (int n = 0; n < 7; ++n)
        EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("out/%1.pdf").arg(n))).size() > 500) << n;
}

TEST(ExportTool, HelpVersionAndManualPage)
{
    const ToolRun help = runTool({ QStringLiteral("--help") });
    EXPECT_EQ(help.exitCode, 0);
    // Help that was asked for is a result, so it goes to standard output; the case without
    // arguments, by contrast, gets its usage text on standard error and status 2.
    EXPECT_TRUE(help.errors.isEmpty()) << help.errors.toStdString();
    for (const char *text : { "Usage: orvada-export [options] DOCUMENT OUTPUT", "--all-maps",
             "--size <W[xH]>", "{name}", "Exit status:", "The output was written.",
             "The input was refused", "Bad usage" })
        EXPECT_TRUE(help.output.contains(QLatin1String(text))) << text;
    // The short option must give the same text to the letter.
    EXPECT_EQ(runTool({ QStringLiteral("-h") }).output, help.output);

    const ToolRun version = runTool({ QStringLiteral("--version") });
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.output.startsWith(QLatin1String("orvada-export ")))
        << version.output.toStdString();

    // Built beside the tool from the same text.
    const QString manPage = QFileInfo(QStringLiteral(ORVADA_EXPORT_TOOL))
                                .dir()
                                .filePath(QStringLiteral("orvada-export.1.gz"));
    // The page is optional in a build, so its absence skips the rest; the checks of help and
    // version have already run.
    if (!QFile::exists(manPage))
        GTEST_SKIP() << "no manual page was built (help2man is missing)";
    QProcess gunzip;
    gunzip.start(QStringLiteral("gzip"), { QStringLiteral("-dc"), manPage });
    ASSERT_TRUE(gunzip.waitForFinished());
    const QString man = QString::fromUtf8(gunzip.readAllStandardOutput());
    // The texts are in the page's roff source, where a literal hyphen is written \- and \fB and
    // \fR switch bold on and off; the backslashes are doubled for C++.
    for (const char *text : { ".TH ORVADA-EXPORT \"1\"", "\\fB\\-\\-all\\-maps\\fR",
             "Exit status:", "The output was written." })
        EXPECT_TRUE(man.contains(QLatin1String(text))) << text;
}

// Progress shows on a terminal once an export has taken a second, and never in a pipe.
TEST(ExportTool, ShowsProgressOnATerminalOnly)
{
    QTemporaryDir dir;
    // A page of some 100 million pixels: several seconds of rendering and PNG encoding.
    const QStringList slow { QStringLiteral("--builtin"), QStringLiteral("--size=12000") };

    // A pseudo-terminal: what the tool writes to the terminal end can be read from this master
    // end. O_NOCTTY keeps it from becoming the test process's controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    // Access must be granted and the pair unlocked before the terminal end can be opened.
    ASSERT_EQ(unlockpt(master), 0);
    // The test holds this end open itself until both runs are over, so the reader doesn't meet the
    // end of input before the tool has started or written anything.
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // Read as the tool writes, so that it never waits on a full terminal.
    QByteArray shown;
    // The buffer is shared without a lock: only this thread touches it until it is joined, and the
    // test reads it after that.
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        // Once no one holds the terminal end any more, Linux makes the read fail with EIO instead
        // of returning 0, so the loop stops on either.
        while ((n = read(master, buffer, sizeof buffer)) > 0)
            shown.append(buffer, n);
    });

    QProcess onTerminal;
    // Runs in the child between fork and exec, after QProcess has set up its own channels, so this
    // replaces the pipe for standard error. Little more than plain system calls such as dup2 may
    // be made at that point.
    onTerminal.setChildProcessModifier([terminal] { dup2(terminal, STDERR_FILENO); });
    onTerminal.start(QStringLiteral(ORVADA_EXPORT_TOOL),
        slow + QStringList { dir.filePath(QStringLiteral("terminal.png")) });
    // Both exports run at the same time, which spares the test the wait for a second slow one.
    QProcess piped;
    piped.start(QStringLiteral(ORVADA_EXPORT_TOOL),
        slow + QStringList { dir.filePath(QStringLiteral("piped.png")) });
    ASSERT_TRUE(onTerminal.waitForFinished(300000));
    ASSERT_TRUE(piped.waitForFinished(300000));
    close(terminal); // the last writer gone, the reader sees the end
    // Joined before the master end is closed, as the reader is still using that descriptor, and
    // before the text is looked at.
    reader.join();
    close(master);

    EXPECT_EQ(onTerminal.exitCode(), 0);
    EXPECT_EQ(piped.exitCode(), 0);
    const QString status = QString::fromLocal8Bit(shown);
    // Either message will do, because it depends on the machine which stage is under way when the
    // first second has passed. The height is 12000 * 210 / 297 = 8484.8, rounded to 8485. The
    // leading carriage return makes each status overwrite the last on the same line.
    EXPECT_TRUE(status.contains(QLatin1String("\rorvada-export: rendering the page, 12000 x 8485 "
                                              "pixels"))
        || status.contains(QLatin1String("\rorvada-export: writing terminal.png")))
        << status.toStdString();
    // The line is taken away at the end: the terminal is left on a blank line.
    EXPECT_TRUE(status.endsWith(QLatin1Char('\r'))) << status.toStdString();
    // The same slow export through a pipe must print nothing at all, so logs and scripts see no
    // progress lines.
    EXPECT_EQ(piped.readAllStandardError(), QByteArray());
}
