// Component registration with a design environment (Qt Designer here).
#pragma once

#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace platform {

// A component class as a design environment sees it: its name and a way to
// create one on a parent.
struct ComponentClass {
    QString Name;
    std::function<QWidget*(QWidget* parent)> Create;
};

// What a design environment installs to receive registrations.
using DesignEnvironment = std::function<void(const QString& page, const ComponentClass& component)>;

// Installs (or, with an empty function, removes) the design environment.
void SetDesignEnvironment(DesignEnvironment environment);

// Offers the classes on the named palette page. Throws platform::Exception
// when no design environment is present to take them.
void RegisterComponents(const QString& page, const std::vector<ComponentClass>& classes);

} // namespace platform
