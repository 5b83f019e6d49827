#pragma once

#include <QLineEdit>

namespace mb {

// A single-line text field on the background fill with a 1-point rounded outline.
// Every edit reaches the caller at once through textEdited/textChanged; the label
// names the field for assistive technology. Main thread only.
class BorderedTextField : public QLineEdit {
    Q_OBJECT
public:
    // placeholder: the prompt shown while the field is empty; none when empty.
    BorderedTextField(QString label, const QString& text, QString placeholder, QWidget* parent = nullptr);

    const QString& label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void applyColors();

    QString label_;
};

}  // namespace mb
