// The application object on QApplication.
#include "platform/Application.h"

#include "platform/Controls.h"

#include <QMessageBox>

#include <cassert>
#include <cstdio>

// Documented Qt switch for access keys ('&' in captions); Qt leaves them
// off on some platform plugins (offscreen among them).
Q_GUI_EXPORT void qt_set_sequence_auto_mnemonic(bool b);

namespace platform {

namespace {
Application* instance = nullptr;
}

Application::Application() {
    assert(instance == nullptr && "one application object per program");
    instance = this;
}

Application::~Application() {
    mainForm_.reset();  // widgets go before QApplication
    qt_.reset();
    instance = nullptr;
}

Application& Application::Instance() {
    assert(instance != nullptr);
    return *instance;
}

void Application::Initialize(int& argc, char** argv) {
    if (!QApplication::instance()) qt_ = std::make_unique<QApplication>(argc, argv);
    // Captions promise their access keys (Alt+R, Alt+S) on every platform.
    qt_set_sequence_auto_mnemonic(true);
}

int Application::Run() {
    if (mainForm_) mainForm_->ShowCentred();
    return QApplication::exec();
}

void Application::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void Application::ShowException(const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    const QString platformName = QGuiApplication::platformName();
    if (QApplication::instance() && platformName != "offscreen" && platformName != "minimal")
        QMessageBox::critical(nullptr, QGuiApplication::applicationDisplayName(), QString::fromLocal8Bit(e.what()));
}

} // namespace platform
