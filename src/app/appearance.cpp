/*
 * Sets up the program's look in two independent steps: a Fusion style with a hand-built palette,
 * and the "Inter" font loaded from a file beside the executable or found on the system. Both write
 * to QApplication's global style, palette or font, so controls made later take them on their own.
 * The font step also walks the controls that already exist.
 */
#include "app/appearance.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

namespace pictavo {

void applyDarkAppearance() {
    // Fusion is set only when the factory can create it; otherwise the platform style stays, and
    // the palette below is applied anyway.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
    QPalette p;
    const QColor window(0x11, 0x18, 0x27), base(0x1F, 0x29, 0x37), text(0xD5, 0xD5, 0xD5);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x31, 0x41, 0x58));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(0x3B, 0x82, 0xF6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8A, 0x94, 0xA6));
    p.setColor(QPalette::Link, QColor(0x60, 0xA5, 0xFA));
    // setColor without a group sets every group, so Active and Inactive share the colours above.
    // The disabled greys must come after those calls or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6B, 0x72, 0x80));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6B, 0x72, 0x80));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6B, 0x72, 0x80));
    QApplication::setPalette(p);
}

bool ApplyInterFontToAllForms(const std::function<void(const QString&)>& showError) {
    const QString family = QStringLiteral("Inter");
    const QString file = QCoreApplication::applicationDirPath() + QStringLiteral("/Inter-Regular.ttf");
    // A missing file is not an error, and a failed registration is reported only when a callback
    // was given. Either way the family check below decides the result, so an "Inter" installed on
    // the system is still used.
    if (QFileInfo::exists(file) && QFontDatabase::addApplicationFont(file) < 0 && showError)
        showError(QStringLiteral("Failed to register font: ") + QStringLiteral("cannot read ") + file);
    if (!QFontDatabase::families().contains(family)) return false;

    QFont font = QApplication::font();
    font.setFamily(family);
    // A pixel size replaces any point size the application font had.
    font.setPixelSize(13);
    QApplication::setFont(font);
    // Controls that carry a font of their own keep its size and weight and take the family.
    for (QWidget* widget : QApplication::allWidgets()) {
        // Controls already in the family are skipped; the others keep their own size and weight
        // and change only the family.
        if (widget->font().family() == family) continue;
        QFont own = widget->font();
        own.setFamily(family);
        widget->setFont(own);
    }
    return true;
}

} // namespace pictavo
