// Component registration: passes classes to the installed design environment.
#include "platform/Registration.h"

#include "platform/Exception.h"

namespace platform {

namespace {
// The environment is a function-local static, built on first use, so a registration made during
// static initialisation still finds it constructed, though empty.
DesignEnvironment& Environment() {
    static DesignEnvironment environment;
    return environment;
}
} // namespace

void SetDesignEnvironment(DesignEnvironment environment) { Environment() = std::move(environment); }

void RegisterComponents(const QString& page, const std::vector<ComponentClass>& classes) {
    const DesignEnvironment& environment = Environment();
    // Checked before the loop, so even an empty class list throws when nothing is installed.
    if (!environment)
        throw Exception("cannot register components on page '" + page.toStdString() +
                        "': no design environment is present");
    for (const ComponentClass& c : classes) environment(page, c);
}

} // namespace platform
