// The application object: starts Qt, creates the main form, runs the message
// loop and hands pending messages to their handlers on request.
#pragma once

#include <QApplication>

#include <exception>
#include <memory>

namespace platform {

class Form;

class Application {
public:
    Application();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The one application object of the program; exists while it lives.
    static Application& Instance();

    // Starts Qt; argc and argv must outlive the application.
    void Initialize(int& argc, char** argv);
    // Creates the main form, stores it in reference, and keeps it until
    // the application ends.
    template <typename F>
    void CreateForm(F*& reference) {
        auto form = std::make_unique<F>();
        reference = form.get();
        mainForm_ = std::move(form);
    }
    // Shows the main form and handles messages until the application ends.
    int Run();
    // Handles every pending message, paint messages included, then returns.
    void ProcessMessages();
    // Shows an exception's message: on stderr, and in a message box when a
    // window system is there to show one.
    void ShowException(const std::exception& e);

private:
    std::unique_ptr<QApplication> qt_;
    std::unique_ptr<Form> mainForm_;
};

} // namespace platform
