// pr4eye --run --stats as a user measures the rate from outside: started,
// ended by SIGTERM, one line of figures on standard error.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#ifndef PR4EYE_PROGRAM
#error "PR4EYE_PROGRAM must name the program"
#endif

namespace {

TEST(RunStats, RunAndStatsPrintTheFiguresWhenTheProgramIsEnded) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(PR4EYE_PROGRAM, {"--run", "--stats", "--persistence", "density", "--snr", "20"});
    ASSERT_TRUE(p.waitForStarted());
    QThread::msleep(1500);
    p.terminate();  // SIGTERM: the window closes and the figures are printed
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    const QRegularExpression line(
        "^pr4eye: frames (\\d+), traces (\\d+), repaints (\\d+), seconds ([0-9.]+), traces per second (\\d+)$",
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(err);
    ASSERT_TRUE(m.hasMatch()) << err.toStdString();
    const qulonglong frames = m.captured(1).toULongLong(), traces = m.captured(2).toULongLong();
    const qulonglong repaints = m.captured(3).toULongLong();
    EXPECT_EQ(traces, 15 * frames);
    EXPECT_GT(repaints, 0u);
    EXPECT_GT(frames, repaints);  // the density view draws ahead of its repaints
    EXPECT_GT(m.captured(4).toDouble(), 0.0);
}

} // namespace
