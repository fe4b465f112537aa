// pr4eye: the eye-diagram window. It reads no command line of its own.
#include "app/MainForm.h"
#include "platform/Application.h"

#include <exception>

int main(int argc, char** argv) {
    platform::Application application;
    try {
        application.Initialize(argc, argv);
        application.CreateForm(Form1);
        application.Run();
    } catch (const std::exception& e) {
        // platform::Exception, and the standard ones such as out of memory.
        application.ShowException(e);
    }
    return 0;
}
