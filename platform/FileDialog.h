// The file-open dialog, on Qt's own (non-native) QFileDialog.
#pragma once

#include <QString>

class QWidget;

namespace platform {

// The program-wide switch: a dialog with no initial directory opens in the
// current directory. Off by default, when Qt's choice stands.
void SetDialogsOpenInCurrentDirectory(bool on);

// A modal file-open dialog. Filter takes "description|pattern" pairs joined
// by '|', several patterns of one entry joined by ';', as in
// "Palette files (*.pal)|*.PAL". File names are case-sensitive here, so the
// patterns match names in any case: "*.PAL" also shows "oscfade1.pal".
// A typed name is accepted even if no such file exists.
class OpenDialog {
public:
    explicit OpenDialog(QWidget* owner) : owner_(owner) {}

    QString Title;
    QString Filter;
    QString InitialDir;
    // The proposed name before Execute; the chosen file as a full path after.
    QString FileName;

    // Shows the dialog; true when the user confirmed a file.
    bool Execute();

private:
    QWidget* owner_;
};

// The Qt name filters for a "description|pattern" filter string, each
// pattern made case-insensitive ("*.PAL" becomes "*.[pP][aA][lL]").
QStringList NameFiltersFor(const QString& filter);

} // namespace platform
