// The file-open dialog on QFileDialog.
#include "platform/FileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace platform {

namespace {

// One flag for the whole program, read each time a dialog is executed.
bool dialogsOpenInCurrentDirectory = false;

// "*.PAL" -> "*.[pP][aA][lL]": a wildcard that ignores case on a file system
// that does not.
QString CaseInsensitive(const QString& pattern) {
    QString out;
    for (const QChar c : pattern) {
        // Characters without two cases, such as '*', '.' and digits, pass through unchanged.
        if (c.isLetter() && c.toLower() != c.toUpper())
            out += QStringLiteral("[%1%2]").arg(c.toLower(), c.toUpper());
        else
            out += c;
    }
    return out;
}

} // namespace

void SetDialogsOpenInCurrentDirectory(bool on) { dialogsOpenInCurrentDirectory = on; }

// "Palettes|*.PAL;*.ACT|All|*.*" gives "Palettes (*.[pP][aA][lL] *.[aA][cC][tT])" and "All (*.*)".
// A last part without a partner is dropped, so an empty filter gives an empty list.
QStringList NameFiltersFor(const QString& filter) {
    QStringList filters;
    const QStringList parts = filter.split('|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(';', Qt::SkipEmptyParts)) patterns << CaseInsensitive(p.trimmed());
        // The description shows as written; Qt hides the pattern list after it.
        filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(' '));
    }
    return filters;
}

bool OpenDialog::Execute() {
    QFileDialog dialog(owner_, Title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile also accepts a name that does not exist, so a true result does not prove that the
    // file can be opened.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!Filter.isEmpty()) dialog.setNameFilters(NameFiltersFor(Filter));
    QString directory = InitialDir;
    // InitialDir takes precedence; with neither it nor the flag set, Qt chooses the directory.
    if (directory.isEmpty() && dialogsOpenInCurrentDirectory) directory = QDir::currentPath();
    if (!directory.isEmpty()) dialog.setDirectory(directory);
    if (!FileName.isEmpty()) dialog.selectFile(FileName);
    // Cancelling leaves FileName as it was. After success it holds an absolute path, which the
    // next Execute preselects.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    FileName = QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
    return true;
}

} // namespace platform
