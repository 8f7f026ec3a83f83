/*
 * Turns the command line into an ExportOptions value, or into a reason for refusing it, and builds
 * the help, usage and version texts that main prints. One CommandLine object declares the options
 * for both parsing and help, so the two cannot drift apart. Parsing runs from the parser's own
 * syntax check through single values to rules between options, and stops at the first failure.
 * Nothing here opens a file or prints, so whether a map exists or an image fits the pixel limit is
 * settled later, once the document is read.
 */
#include "ExportOptions.h"

#include <QCommandLineParser>
#include <QStringList>
#include <cmath>

namespace orvada {

namespace {

    // Stands in for argv[0] when parsing and names the program in the help, usage and version
    // texts, so none of them depends on how the tool was started.
    const QString ProgramName = QStringLiteral("orvada-export");

    // Written out for the help text, which the manual page is made from too.
    const char *const HelpEpilogue = R"(
A value may also be joined to its option with '=', as in --extent=-180,-90,180,90,
which also lets a value start with a minus sign.

Patterns of --all-maps:
  {n}                             The map's number, from 0 as for --map.
  {name}                          The map's name made safe for a file name: '/',
                                  control characters and a leading dot become
                                  '_', an empty name becomes 'unnamed' and a long
                                  one is cut to 64 characters; maps whose names
                                  come out the same get their numbers appended,
                                  as in Europe-1.png and Europe-3.png.

Limits:
  A PNG image has at most %1 pixels (for example 14142 x 14142, or an A0
  page at 300 dpi). For a larger page give a smaller --size or --dpi, or write a
  PDF, whose maps are vectors.

Progress:
  When an export takes longer than a second and standard error is a terminal, a
  line there tells what it is doing.

Exit status:
  0                               The output was written.
  1                               The input was refused: a document that is not
                                  valid, a map that is not in it, an image too
                                  large, an output that cannot be written.
  2                               Bad usage: an unknown option, a bad value, a
                                  missing argument, options that do not go
                                  together (--size and --dpi).

Examples:
  $ orvada-export world.gvd page.png
  $ orvada-export --map Europe --size 800x600 world.gvd europe.png
  $ orvada-export --all-maps world.gvd 'maps/{n}-{name}.pdf'
)";

    // The parser with every option, for parsing and for the help text alike.
    struct CommandLine
    {
        // The option members below also serve as the keys for isSet and value. Those whose
        // constructor gets a value name, such as NAME|NUMBER, take a value; the others are plain
        // flags.
        QCommandLineParser parser;
        const QCommandLineOption help { { QStringLiteral("h"), QStringLiteral("help") },
            QStringLiteral("Show this text and exit.") };
        const QCommandLineOption version { QStringLiteral("version"),
            QStringLiteral("Show the program's version and exit.") };
        const QCommandLineOption builtin { QStringLiteral("builtin"),
            QStringLiteral("Render the start document built into the viewer; give no "
                           "DOCUMENT then.") };
        // A name is tried before a number: in a document with a map called "2", --map 2 picks that
        // map even if another one has number 2.
        const QCommandLineOption map { QStringLiteral("map"),
            QStringLiteral("Render this map, by name or by number from 0, instead of the page."),
            QStringLiteral("NAME|NUMBER") };
        const QCommandLineOption allMaps { QStringLiteral("all-maps"),
            QStringLiteral("Render every map of the document, one file each; OUTPUT is then a "
                           "pattern with {n} or {name} (see below).") };
        const QCommandLineOption extent { QStringLiteral("extent"),
            QStringLiteral("With --map: the part of the map to render, in map units (default: "
                           "the map's visible bounds); it is mapped exactly onto the image."),
            QStringLiteral("XMIN,YMIN,XMAX,YMAX") };
        const QCommandLineOption size { QStringLiteral("size"),
            QStringLiteral("The image size in pixels, 1 to 30000 each way; without H the height "
                           "follows the aspect of the page or the extent (a PDF is W x H at 96 "
                           "dpi). Not with --dpi."),
            QStringLiteral("W[xH]") };
        const QCommandLineOption dpi { QStringLiteral("dpi"),
            QStringLiteral("Resolution: pixels per inch of paper, 1 to 4800 (PNG default 150, "
                           "PDF default 300). Not with --size."),
            QStringLiteral("N") };
        const QCommandLineOption listMaps { QStringLiteral("list-maps"),
            QStringLiteral("Print the document's maps, one a line, and exit.") };

        CommandLine()
        {
            parser.setApplicationDescription(
                QStringLiteral("Renders a map document's page, or one or all of its maps, to PNG "
                               "images or PDF\nfiles, with the viewer's own renderer."));
            // A single dash introduces one-letter options, so -dpi is read as -d -p -i and refused
            // as unknown; the long names need two dashes.
            parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
            // The order of this list is the order in the help text. An option left out of it would
            // be refused as unknown when parsing.
            for (const QCommandLineOption *o :
                { &help, &version, &builtin, &map, &allMaps, &extent, &size, &dpi, &listMaps })
                parser.addOption(*o);
            // Positional arguments are declared for the help text only; the parser does not check
            // how many were given, which parseExportOptions does itself.
            parser.addPositionalArgument(QStringLiteral("DOCUMENT"),
                QStringLiteral("A map document (.gvd)."), QStringLiteral("DOCUMENT"));
            parser.addPositionalArgument(QStringLiteral("OUTPUT"),
                QStringLiteral("The file to write; its extension, .png or .pdf, picks the "
                               "format."),
                QStringLiteral("OUTPUT"));
        }
    };

    // Reads "-180,-90,180,90" as xmin, ymin, xmax, ymax; spaces around a number are allowed.
    // Anything malformed gives nullopt, and the caller words the message.
    std::optional<ExtentRect> parseExtent(const QString &text)
    {
        const QStringList parts = text.split(QLatin1Char(','));
        // Empty parts are kept by split, so "1,2,3," passes this test with four parts and fails
        // below, where the empty one is no number.
        if (parts.size() != 4)
            return std::nullopt;
        double v[4];
        for (int i = 0; i < 4; ++i) {
            bool ok = false;
            v[i] = parts[i].trimmed().toDouble(&ok);
            if (!ok || !std::isfinite(v[i]))
                return std::nullopt;
        }
        const ExtentRect r(v[0], v[1], v[2], v[3]);
        // Refuses corners in the wrong order and an extent without area, such as 10,0,10,5, whose
        // width is 0; later code divides by the width to get the aspect.
        if (!(r.width() > 0 && r.height() > 0))
            return std::nullopt;
        return r;
    }

    // W or WxH, each from 1 to 30000; height stays 0 when only the width is given.
    bool parseSize(const QString &text, int *width, int *height)
    {
        // Only a lower-case x separates: "800x600" gives two parts, while "800X600" stays one and
        // fails as a number. Empty text gives one empty part, which fails the same way.
        const QStringList wh = text.split(QLatin1Char('x'));
        if (wh.isEmpty() || wh.size() > 2)
            return false;
        // okH starts true so that a width alone passes. Both outputs are written even when the
        // result is false, so the caller must then drop them.
        bool okW = false, okH = true;
        *width = wh[0].toInt(&okW);
        *height = wh.size() == 2 ? wh[1].toInt(&okH) : 0;
        const auto inRange = [](int v) { return v >= 1 && v <= 30000; };
        // The height's range is tested only when one was given: "800" passes with height 0,
        // meaning derive it, but "800x0" is refused.
        return okW && okH && inRange(*width) && (wh.size() == 1 || inRange(*height));
    }

} // namespace

std::optional<ExportOptions> parseExportOptions(const QStringList &arguments, QString *why)
{
    // Returning nullopt lets each check end with a single return statement; why may be null when
    // the caller does not want the reason.
    auto fail = [&](const QString &reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    CommandLine cl;
    // parse skips the first element as the program's name. Unlike process, it reports errors
    // through its result instead of ending the program, which leaves the exit status to main.
    if (!cl.parser.parse(QStringList { ProgramName } + arguments))
        return fail(cl.parser.errorText());
    ExportOptions o;
    // Help and version return before any value is checked, so --help --size abc still shows the
    // help. An unknown option has already failed above, even beside --help.
    if (cl.parser.isSet(cl.help)) {
        o.help = true;
        return o;
    }
    if (cl.parser.isSet(cl.version)) {
        o.version = true;
        return o;
    }
    o.listMaps = cl.parser.isSet(cl.listMaps);
    o.allMaps = cl.parser.isSet(cl.allMaps);
    // An empty map name means the page everywhere else, so --map= has to be refused here or it
    // would quietly render the page.
    if (cl.parser.isSet(cl.map)) {
        o.map = cl.parser.value(cl.map);
        if (o.map.isEmpty())
            return fail(QStringLiteral("--map needs a map's name or number"));
    }
    if (cl.parser.isSet(cl.extent)) {
        o.extent = parseExtent(cl.parser.value(cl.extent));
        if (!o.extent)
            return fail(QStringLiteral("--extent needs XMIN,YMIN,XMAX,YMAX with XMIN < XMAX "
                                       "and YMIN < YMAX"));
    }
    if (cl.parser.isSet(cl.size) && !parseSize(cl.parser.value(cl.size), &o.width, &o.height))
        return fail(QStringLiteral("--size needs W or WxH, whole pixels from 1 to 30000"));
    // The size fixes the resolution and the resolution the size: one of them would be
    // dropped without a word.
    if (cl.parser.isSet(cl.size) && cl.parser.isSet(cl.dpi))
        return fail(QStringLiteral("--size and --dpi do not go together: give one of them"));
    if (cl.parser.isSet(cl.dpi)) {
        bool ok = false;
        o.dpi = cl.parser.value(cl.dpi).toDouble(&ok);
        if (!ok || !(o.dpi >= 1 && o.dpi <= 4800))
            return fail(QStringLiteral("--dpi needs a number from 1 to 4800"));
    }

    QStringList positional = cl.parser.positionalArguments();
    const bool builtin = cl.parser.isSet(cl.builtin);
    // Two arguments normally; --builtin removes the document and --list-maps the output. With
    // both, 2 - 1 - 1 leaves none.
    const qsizetype wanted = (builtin ? 1 : 2) - (o.listMaps ? 1 : 0);
    if (positional.size() != wanted)
        return fail(o.listMaps ? QStringLiteral("give one document")
                               : QStringLiteral("give a document and an output file"));
    // With --builtin the document stays empty, which is how run recognises the built-in one.
    // Taking it off the front leaves the output first in the list.
    if (!builtin)
        o.document = positional.takeFirst();
    if (!o.listMaps) {
        o.output = positional.takeFirst();
        // isPdf looks at o.output, so this test must follow the assignment. Case does not matter:
        // page.PNG is accepted.
        if (!o.isPdf() && !o.output.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
            return fail(QStringLiteral("the output must end in .png or .pdf: %1").arg(o.output));
    }
    // This also keeps --extent away from --all-maps: without --map it fails here, and with --map
    // it fails in the next check.
    if (o.extent && o.map.isEmpty())
        return fail(QStringLiteral("--extent needs --map"));
    if (o.allMaps) {
        // Tested before the pattern, because with --list-maps the output is still empty and the
        // complaint would wrongly be about {n} and {name}.
        if (!o.map.isEmpty() || o.listMaps)
            return fail(QStringLiteral("--all-maps goes with neither --map nor --list-maps"));
        // Without either, every map would overwrite the same file.
        if (!o.output.contains(QLatin1String("{n}")) && !o.output.contains(QLatin1String("{name}")))
            return fail(
                QStringLiteral("with --all-maps the output needs {n} or {name}: %1").arg(o.output));
    }
    // The values are now valid in themselves, not yet for the document: --size 30000x30000 gets
    // this far, but its 900 million pixels are refused when a PNG is to be made.
    return o;
}

QString exportHelp()
{
    CommandLine cl;
    // The parser names the program by the path it was started with; the help and the manual
    // page name it by its own name.
    QString text = cl.parser.helpText();
    // The name lies between "Usage: ", 7 characters long, and " [options]". For "Usage:
    // ./orvada-export [options]" the index is 22, so 15 characters are replaced. If either mark is
    // absent, the text stays as it is.
    const qsizetype options = text.indexOf(QLatin1String(" [options]"));
    if (text.startsWith(QLatin1String("Usage: ")) && options > 0)
        text.replace(7, options - 7, ProgramName);
    // Only the epilogue goes through arg, so a percent sign in the parser's text is left alone.
    // The cast prints the limit as 200000000, where a double could appear in exponent form.
    return text + QString::fromUtf8(HelpEpilogue).arg(qint64(MaxImagePixels));
}

QString exportUsage()
{
    // A single arg call fills both places marked %1.
    return QStringLiteral("Usage: %1 [options] DOCUMENT OUTPUT\n"
                          "Try '%1 --help' for more.\n")
        .arg(ProgramName);
}

// ORVADA_VERSION must expand to a string literal, as QStringLiteral requires. The line end is left
// to the caller.
QString exportVersion() { return ProgramName + QLatin1Char(' ') + QStringLiteral(ORVADA_VERSION); }

} // namespace orvada
