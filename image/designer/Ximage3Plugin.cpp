// Qt Designer plugin: installs itself as the design environment, lets
// Ximage3::Register() register its classes, and offers each one in the
// widget box under its palette page.
#include "image/Ximage3.h"
#include "platform/Registration.h"

#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <QIcon>
#include <QObject>

namespace {

// The plugin object's constructor installs a callback as the design environment, and the
// registration call then goes through that callback, which wraps a component class and its palette
// page in an adapter object. Qt Designer later fetches the adapters as a list, asks them for name
// and group, and has them create widgets through the stored factory.
class RegisteredWidget : public QObject, public QDesignerCustomWidgetInterface {
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    RegisteredWidget(const QString& page, const platform::ComponentClass& component, QObject* parent)
        : QObject(parent), page_(page), component_(component) {}

    QString name() const override { return component_.Name; }
    QString group() const override { return page_; }
    QString toolTip() const override { return component_.Name; }
    QString whatsThis() const override { return component_.Name; }
    QString includeFile() const override { return QStringLiteral("image/Ximage3.h"); }
    QIcon icon() const override { return {}; }
    bool isContainer() const override { return false; }
    QWidget* createWidget(QWidget* parent) override { return component_.Create(parent); }

private:
    QString page_;
    platform::ComponentClass component_;
};

class Ximage3Components : public QObject, public QDesignerCustomWidgetCollectionInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetCollectionInterface")
    Q_INTERFACES(QDesignerCustomWidgetCollectionInterface)

public:
    explicit Ximage3Components(QObject* parent = nullptr) : QObject(parent) {
        // The callback has to be in place before Register(), which throws when no design
        // environment is present.
        platform::SetDesignEnvironment([this](const QString& page, const platform::ComponentClass& component) {
            // The plugin object becomes the QObject parent and so deletes the adapters; the list
            // holds plain pointers.
            widgets_.append(new RegisteredWidget(page, component, this));
        });
        image::Ximage3::Register();
        // The callback captures this, so it is removed once registration is done and cannot be
        // called after the plugin object is gone.
        platform::SetDesignEnvironment({});
    }

    QList<QDesignerCustomWidgetInterface*> customWidgets() const override { return widgets_; }

private:
    QList<QDesignerCustomWidgetInterface*> widgets_;
};

} // namespace

#include "Ximage3Plugin.moc"
