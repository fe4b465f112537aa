// Command-line options of pr4eye and pr4eye-snapshot, parsed by
// QCommandLineParser over argv's bytes as they are: file names on Linux need
// not be UTF-8, so values come back as the bytes the user typed.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

// Bad input on the command line, as one line that names the option.
class CommandLineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CommandLine {
public:
    // program: the name for the usage line; description: a paragraph under it.
    CommandLine(std::string program, QString description);

    // An option without a value, or one that takes a value (valueName set).
    // The help option (-h, --help) and --version are always there.
    void Add(const QCommandLineOption& option);
    void Add(const std::vector<QCommandLineOption>& options);
    // Allows arguments that are no option (refused otherwise); syntax names
    // them in the usage line, for example "[FILE...]".
    void AllowArguments(const QString& syntax);

    // Parses argv[1..argc-1]. Throws CommandLineError for an unknown option,
    // a missing value (a following "--name" counts as missing, so that a
    // forgotten value is not taken as a file name; "--opt=--name" still
    // gives such a value), a value given to a flag, or a stray argument.
    void Parse(int argc, char** argv);

    bool HelpRequested() const;
    bool VersionRequested() const;
    // "Usage: ..." with the description and every option, ready to print.
    std::string HelpText() const;
    // "program version", from the version the build holds.
    std::string VersionText() const;

    bool IsSet(const QString& name) const { return parser_.isSet(name); }
    // The value's bytes exactly as in argv (the last one when given twice).
    std::string Value(const QString& name) const { return parser_.value(name).toLatin1().toStdString(); }

    const std::string& Program() const { return program_; }
    // The arguments that are no option, as argv's bytes, in order.
    std::vector<std::string> Arguments() const;

private:
    const QCommandLineOption* Find(const QString& name) const;

    std::string program_;
    QString description_;
    QCommandLineParser parser_;
    std::vector<QCommandLineOption> options_;
    QString argumentSyntax_;  // empty: no arguments allowed
};

// The version that CMake's project() holds.
const char* ProgramVersion();

} // namespace cli
