// Combo boxes whose entries stand for the values of an enumeration: each
// entry's data is the value, so that the text can read as users expect.
#pragma once

#include <QComboBox>
#include <QString>

#include <string_view>

namespace gui {

template <typename Enum>
void AddChoice(QComboBox* box, std::string_view text, Enum value) {
    box->addItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), static_cast<int>(value));
}

template <typename Enum>
Enum Chosen(const QComboBox* box) {
    return static_cast<Enum>(box->currentData().toInt());
}

template <typename Enum>
void Choose(QComboBox* box, Enum value) {
    box->setCurrentIndex(box->findData(static_cast<int>(value)));
}

} // namespace gui
