// Option parsing shared by the program and the snapshot tool.
#include "cli/CommandLine.h"

#include <string_view>

namespace cli {

#ifndef PR4EYE_VERSION
#error "PR4EYE_VERSION must hold the project's version"
#endif

namespace {

const QCommandLineOption kHelp({"h", "help"}, "Show this help and exit.");
const QCommandLineOption kVersion("version", "Show the version and exit.");

// argv's bytes one for one as characters 0..255, so that toLatin1() gives
// them back unchanged; option names are ASCII and match as usual.
QString Bytes(const char* arg) { return QString::fromLatin1(arg); }
std::string Shown(const QString& text) { return text.toLatin1().toStdString(); }

} // namespace

const char* ProgramVersion() { return PR4EYE_VERSION; }

CommandLine::CommandLine(std::string program, QString description)
    : program_(std::move(program)), description_(std::move(description)) {
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    Add(kHelp);
    Add(kVersion);
}

void CommandLine::Add(const QCommandLineOption& option) {
    parser_.addOption(option);
    options_.push_back(option);
}

void CommandLine::Add(const std::vector<QCommandLineOption>& options) {
    for (const QCommandLineOption& option : options) Add(option);
}

void CommandLine::AllowArguments(const QString& syntax) { argumentSyntax_ = syntax; }

std::vector<std::string> CommandLine::Arguments() const {
    std::vector<std::string> arguments;
    for (const QString& argument : parser_.positionalArguments()) arguments.push_back(Shown(argument));
    return arguments;
}

const QCommandLineOption* CommandLine::Find(const QString& name) const {
    for (const QCommandLineOption& option : options_)
        if (option.names().contains(name)) return &option;
    return nullptr;
}

void CommandLine::Parse(int argc, char** argv) {
    QStringList args{Bytes(program_.c_str())};
    for (int i = 1; i < argc; ++i) args << Bytes(argv[i]);

    // The parser's own messages name options without their dashes and take
    // "--palette --output x" as a palette named "--output"; these checks
    // say what is wrong in the user's own words first.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == "--") break;
        if (!arg.startsWith('-') || arg == "-") continue;
        const qsizetype eq = arg.indexOf('=');
        const QString written = eq < 0 ? arg : arg.left(eq);
        const QString name = written.startsWith("--") ? written.mid(2) : written.mid(1);
        const QCommandLineOption* option = written.startsWith("--") || name.size() == 1 ? Find(name) : nullptr;
        if (!option) throw CommandLineError("unknown option '" + Shown(arg) + "' (try --help)");
        const bool takesValue = !option->valueName().isEmpty();
        if (!takesValue && eq >= 0) throw CommandLineError("option " + Shown(written) + " takes no value: '" + Shown(arg) + "'");
        if (takesValue && eq < 0 && (i + 1 >= args.size() || args[i + 1].startsWith("--")))
            throw CommandLineError("option " + Shown(written) + " needs a value");
        if (takesValue && eq < 0) ++i;
    }
    if (!parser_.parse(args)) throw CommandLineError(Shown(parser_.errorText()) + " (try --help)");
    const QStringList stray = parser_.positionalArguments();
    if (!stray.isEmpty() && argumentSyntax_.isEmpty()) throw CommandLineError("unexpected argument '" + Shown(stray.first()) + "' (try --help)");
}

bool CommandLine::HelpRequested() const { return parser_.isSet(kHelp); }

bool CommandLine::VersionRequested() const { return parser_.isSet(kVersion); }

std::string CommandLine::HelpText() const {
    // The parser's help starts with a usage line of its own that needs an
    // application object for the program name; keep only its option list.
    QString options = parser_.helpText();
    const qsizetype start = options.indexOf("Options:");
    if (start >= 0) options = options.mid(start);
    const QString arguments = argumentSyntax_.isEmpty() ? QString() : " " + argumentSyntax_;
    const QString text =
        "Usage: " + QString::fromStdString(program_) + " [options]" + arguments + "\n\n" + description_ + "\n\n" + options;
    return text.toUtf8().toStdString();
}

std::string CommandLine::VersionText() const { return program_ + " " + ProgramVersion() + "\n"; }

} // namespace cli
