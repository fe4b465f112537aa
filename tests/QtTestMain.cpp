// Test entry for suites with real Qt widgets: one application object on the
// offscreen platform unless a platform was chosen.
#include "platform/Application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    platform::Application application;
    application.Initialize(argc, argv);
    return RUN_ALL_TESTS();
}
