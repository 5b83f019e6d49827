#pragma once

#include "platform/motion/ReduceMotion.h"
#include "ui/ThemeTokens.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QWidget>

#include <functional>

namespace mb::test {

// Palettes of the two desktop schemes, as a platform theme would hand them out.
inline QPalette lightPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xF6F5F4));
    p.setColor(QPalette::WindowText, QColor(0x2E3436));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, QColor(0x2E3436));
    p.setColor(QPalette::Button, QColor(0xF6F5F4));
    p.setColor(QPalette::ButtonText, QColor(0x2E3436));
    return p;
}

inline QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x353535));
    p.setColor(QPalette::WindowText, QColor(0xEEEEEC));
    p.setColor(QPalette::Base, QColor(0x2D2D2D));
    p.setColor(QPalette::Text, QColor(0xEEEEEC));
    p.setColor(QPalette::Button, QColor(0x353535));
    p.setColor(QPalette::ButtonText, QColor(0xEEEEEC));
    return p;
}

// Sets the application palette for one scope and puts the old one back.
class ScopedAppPalette {
public:
    explicit ScopedAppPalette(const QPalette& p) : saved_(QApplication::palette()) { apply(p); }
    ~ScopedAppPalette() { apply(saved_); }

    // Widgets take a new application palette from the event queue, as in the running program.
    static void apply(const QPalette& p) {
        QApplication::setPalette(p);
        QCoreApplication::processEvents();
    }

private:
    QPalette saved_;
};

// Answers the Reduce Motion question for one scope, counting the questions.
class ScopedReduceMotion {
public:
    explicit ScopedReduceMotion(bool on) : on_(on) {
        ReduceMotion::setQuery([this] {
            ++asked_;
            return on_;
        });
    }
    ~ScopedReduceMotion() { ReduceMotion::setQuery({}); }
    void set(bool on) { on_ = on; }
    int asked() const { return asked_; }

private:
    bool on_;
    int asked_ = 0;
};

// The widget drawn into an image of its own size, at one device pixel per point.
inline QImage renderWidget(QWidget* w) {
    w->ensurePolished();
    if (w->size().isEmpty()) w->resize(w->sizeHint());
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

inline bool sameColor(QColor a, QColor b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace mb::test
