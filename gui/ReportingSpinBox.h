// Spin boxes for the tool windows: any typed number is seen whole, and one
// out of range is reported with the value the box keeps instead of being
// cut to the digits that fit.
#pragma once

#include <QDoubleSpinBox>
#include <QLocale>
#include <QSpinBox>
#include <QString>
#include <QValidator>

#include <functional>

namespace gui {

// A spin box that takes any number typed, so that one outside its range is
// seen whole and reported (OnOutOfRange, with the text as typed) instead of
// being cut to the digits that fit; the box then keeps its last value.
template <typename Box>
class ReportingBox : public Box {
public:
    explicit ReportingBox(QWidget* parent) : Box(parent) {}

    // typed: the number as typed; kept: the value the box keeps, as shown.
    std::function<void(const QString& typed, const QString& kept)> OnOutOfRange;

protected:
    // The typed number without the box's prefix and suffix, or unit.
    QString Bare(QString text) const {
        text = text.trimmed();
        if (!this->prefix().isEmpty() && text.startsWith(this->prefix())) text.remove(0, this->prefix().size());
        const QString unit = this->suffix().isEmpty() ? unit_ : this->suffix().trimmed();
        // A box without a suffix may show its unit itself (SNR: "60.0 dB", "off").
        if (!unit.isEmpty() && text.endsWith(unit)) text.chop(unit.size());
        return text.trimmed();
    }
    virtual bool InRange(double typed) const { return typed >= this->minimum() && typed <= this->maximum(); }
    // A unit typed while the box shows none (SNR "off").
    QString unit_;
    static bool IsNumber(const QString& text) {
        bool ok = false;
        text.toDouble(&ok);
        return ok;
    }
    QValidator::State validate(QString& text, int& pos) const override {
        const QValidator::State state = Box::validate(text, pos);
        if (state != QValidator::Invalid) return state;
        const QString bare = Bare(text);
        // A sign or point alone may still become a number.
        if (IsNumber(bare) || bare == "-" || bare == "+" || bare == ".") return QValidator::Intermediate;
        return QValidator::Invalid;
    }
    // Runs when editing ends on text that is not an acceptable value.
    void fixup(QString& input) const override {
        bool ok = false;
        const double typed = Bare(input).toDouble(&ok);
        if (ok && !InRange(typed) && OnOutOfRange)
            OnOutOfRange(Bare(input), this->prefix() + this->textFromValue(this->value()) + this->suffix());
        Box::fixup(input);
    }
};

// Decimals a box keeps of a value set from the command line: enough that a
// value such as 2.555 is neither rounded nor shown rounded.
inline constexpr int kKeptDecimals = 10;

// A box that shows its value as it is set: as many decimals as the value
// needs, and at least shownDecimals, so that round values keep their look
// ("2.00", "0.0").
class ExactSpinBox : public ReportingBox<QDoubleSpinBox> {
public:
    ExactSpinBox(int shownDecimals, QWidget* parent)
        : ReportingBox<QDoubleSpinBox>(parent), shownDecimals_(shownDecimals) {
        setDecimals(kKeptDecimals);
    }

    QString textFromValue(double value) const override {
        QString text = locale().toString(value, 'f', QLocale::FloatingPointShortest);
        const qsizetype point = text.indexOf(locale().decimalPoint());
        const qsizetype decimals = point < 0 ? 0 : text.size() - point - 1;
        if (decimals < shownDecimals_) text = locale().toString(value, 'f', shownDecimals_);
        text.remove(locale().groupSeparator());
        return text;
    }

private:
    int shownDecimals_;
};

} // namespace gui
