// Runs one of the command-line tools as a user would, in its own process,
// and keeps what it said.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>

struct ToolResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs program with args, in workDir when given, under launcher (a program
// and its arguments, such as a wrapper that limits resources) when given.
// A run that does not end within two minutes fails the test.
inline ToolResult RunProgram(const QString& program, const QStringList& args, const QString& workDir = {},
                             const QStringList& launcher = {}) {
    QProcess p;
    if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
    if (launcher.isEmpty())
        p.start(program, args);
    else
        p.start(launcher.front(), launcher.mid(1) + QStringList{program} + args);
    EXPECT_TRUE(p.waitForFinished(120000)) << program.toStdString() << " did not finish";
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}
