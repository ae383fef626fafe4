// SPDX-License-Identifier: MIT
#include "commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

// Turns the argument list into one CommandLineAnswer and prints nothing itself. The options are
// declared first, then the list is parsed, and the outcomes are tried in a fixed order: parse
// error, stray argument, help, version, port list, and last the plain start that opens the window.
// The first match returns, so a wrong argument wins over --help, and --help wins over
// --list-ports.
QString tr(const char* text) {
    return QCoreApplication::translate("CommandLine", text);
}

// The standard options QGuiApplication and QApplication take, with and without a value. They are
// accepted here only to be passed on; the QApplication reads them from argv itself.
void addQtOptions(QCommandLineParser& parser) {
    // Each of these takes the next argument as its value: in `-platform xcb`, xcb belongs to the
    // option. Were the name among the flags, xcb would be left over as a positional argument and
    // refused.
    const char* const withValue[] = {
        "platform",        "platformpluginpath", "platformtheme", "plugin",
        "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
        "display",         "geometry",           "title",         "name",
        "style",           "stylesheet",         "qmljsdebugger", "dialogs",
        "fontengine",
    };
    const char* const flags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    for (const char* name : withValue) {
        QCommandLineOption option(QString::fromLatin1(name), {}, QStringLiteral("value"));
        // Hidden, so the help lists only the program's own three options.
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : flags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

} // namespace

CommandLineAnswer answerCommandLine(const QStringList& arguments,
                                    const std::function<QString()>& portReport) {
    const QString program = QCoreApplication::applicationName();
    QCommandLineParser parser;
    // Qt's own options are single-dash words (-platform xcb); ours take two dashes.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        tr("Switches the NetMonitor display of Nokia 5110/6110 and 3210 phones on or off over a "
           "serial cable. With no options it opens its window; Qt's standard options "
           "(-platform, -style, ...) apply to that window."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  tr("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     tr("Show the version and exit."));
    const QCommandLineOption listPorts(
        QStringLiteral("list-ports"),
        tr("Show what COM 1 and COM 2 stand for right now and why, every serial port seen and "
           "every one left out, and exit. Opens no device."));
    parser.addOptions({help, version, listPorts});
    addQtOptions(parser);

    // Status 2 marks a refusal; every answer ends with 0. Both texts go into one arg() call, which
    // fills the places in a single pass, so a "%1" inside the user's own argument is kept as
    // typed.
    const auto refuse = [&](const QString& what) {
        return CommandLineAnswer{
            false, 2, {}, tr("%1: %2 (%1 --help lists the options)\n").arg(program, what)};
    };
    // parse() only reports an error, where process() would print it and end the program, leaving
    // the caller no answer to deliver.
    if (!parser.parse(arguments)) {
        return refuse(parser.errorText());
    }
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty()) {
        return refuse(tr("unexpected argument '%1'.").arg(extra.first()));
    }
    if (parser.isSet(help)) {
        // Without an application object Qt cannot name the program in its usage line.
        QString text = parser.helpText();
        text.replace(QLatin1String("<executable_name>"), program);
        return {false, 0, text, {}};
    }
    if (parser.isSet(version)) {
        return {false,
                0,
                QStringLiteral("%1 %2\n").arg(program, QCoreApplication::applicationVersion()),
                {}};
    }
    if (parser.isSet(listPorts)) {
        return {false, 0, portReport(), {}};
    }
    return {true, 0, {}, {}};
}
