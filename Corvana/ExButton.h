#pragma once

#include <QPushButton>
#include <QString>

#include "Corvana/PointingHandCursor.h"

// A link button: it stands for a web address and shows the pointing hand,
// enabled or not.
class ExButton : public QPushButton {
    Q_OBJECT
public:
    explicit ExButton(QWidget* parent = nullptr);

    void setUrl(const QString& url) { _url = url; }
    const QString& url() const { return _url; }

protected:
    bool event(QEvent* event) override;

private:
    QString _url;
    PointingHandCursor _cursor;
};
