/*
 * Keeps the caption verbatim while showing each CR LF as one line break.
 */
#include "window/CaptionLabel.h"

void CaptionLabel::setCaption(const QString &caption)
{
    m_caption = caption;
    QString shown = caption;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setText(shown);
}
