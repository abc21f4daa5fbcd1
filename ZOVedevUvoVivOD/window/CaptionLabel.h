#pragma once

#include <QLabel>

/// A label whose caption is kept exactly as the program set it (CR LF included) and shown with
/// each CR LF as a line break: the patch appends its outcome to the reason's caption and reads it
/// back.
class CaptionLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    QString caption() const { return m_caption; }
    void setCaption(const QString &caption);

private:
    QString m_caption;
};
