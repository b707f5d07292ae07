/*
 * Shows a modal message with an icon and either a yes/no pair or a single OK button, both chosen
 * by the style bits. The constructor creates all the buttons and then lets OnInitDialog translate
 * them, fit the height to the text and hide those not wanted. Each button ends the dialog with its
 * own id, which ShowMessageDialog passes on, while a rejection is turned into the cancel id.
 */
#include "dialogs/MessageDialog.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

#include "dialogs/DialogUnits.h"
#include "ui/Translate.h"

namespace ox {

namespace {

QStyle::StandardPixmap pixmapOf(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::eError: return QStyle::SP_MessageBoxCritical;
    case MessageIcon::eQuestion: return QStyle::SP_MessageBoxQuestion;
    case MessageIcon::eExclamation: return QStyle::SP_MessageBoxWarning;
    // Information leaves the switch and shares the final return with values outside the
    // enumeration.
    case MessageIcon::eInformation: break;
    }
    return QStyle::SP_MessageBoxInformation;
}

} // namespace

MessageIcon messageIconOf(uint32_t style)
{
    // Masking drops the button bits, so a yes/no style can carry any icon. A style without icon
    // bits falls to the default, information.
    switch (style & kMbIconMask) {
    case kMbIconHand: return MessageIcon::eError;
    case kMbIconQuestion: return MessageIcon::eQuestion;
    case kMbIconExclamation: return MessageIcon::eExclamation;
    default: return MessageIcon::eInformation;
    }
}

CMessageDialog::CMessageDialog(const QString& text, const QString& caption, uint32_t style, QWidget* parent)
    : QDialog(parent), m_message(text), m_caption(caption), m_style(style), m_icon(messageIconOf(style))
{
    setObjectName(QStringLiteral("CMessageDialog"));
    setWindowTitle(QStringLiteral("Bestaetigung"));
    setFixedSize(duX(186), duY(65));
    m_text = new QLabel(this);
    m_text->setObjectName(QString::number(kTextId));
    m_text->setGeometry(duX(39), duY(7), duX(131), duY(35));
    m_text->setWordWrap(true);
    // Messages are plain text: "<Port>" is no mark-up.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_yes = new QPushButton(QStringLiteral("Ja"), this);
    m_yes->setObjectName(QString::number(kIdYes));
    m_yes->setGeometry(duX(39), duY(46), duX(50), duY(14));
    m_no = new QPushButton(QStringLiteral("Nein"), this);
    m_no->setObjectName(QString::number(kIdNo));
    m_no->setGeometry(duX(97), duY(46), duX(50), duY(14));
    m_ok = new QPushButton(QStringLiteral("Ok"), this);
    m_ok->setObjectName(QString::number(kOkId));
    m_ok->setGeometry(duX(68), duY(46), duX(50), duY(14));
    // done() makes its argument the result of exec(), so the ids come back without further
    // mapping.
    connect(m_yes, &QPushButton::clicked, this, [this] { done(kIdYes); });
    connect(m_no, &QPushButton::clicked, this, [this] { done(kIdNo); });
    connect(m_ok, &QPushButton::clicked, this, [this] { done(kIdOk); });
    // Must come last, because it uses the label and all three buttons.
    OnInitDialog();
}

void CMessageDialog::OnInitDialog()
{
    TranslateWindowTexts(this);
    setWindowTitle(m_caption);
    m_text->setText(m_message);
    // A text longer than the designed box makes the dialog taller, so that
    // no message is cut.
    const int needed = m_text->heightForWidth(m_text->width());
    // The label is designed 56 pixels high. A text needing 80 gives more = 24: the buttons move
    // from y 74 to 98 and the dialog grows from 105 to 129, which keeps the margin below the
    // buttons.
    if (needed > m_text->height()) {
        const int more = needed - m_text->height();
        m_text->resize(m_text->width(), needed);
        for (QPushButton* button : {m_yes, m_no, m_ok})
            button->move(button->x(), button->y() + more);
        setFixedSize(width(), height() + more);
    }
    // The OK button overlaps the places of the other two, so the pair and OK must never be visible
    // together.
    const bool yesNo = (m_style & kMbYesNo) != 0;
    m_yes->setVisible(yesNo);
    m_no->setVisible(yesNo);
    m_ok->setVisible(!yesNo);
    (yesNo ? m_yes : m_ok)->setDefault(true);
}

void CMessageDialog::paintEvent(QPaintEvent* event)
{
    // The base class paints first, so that the icon lies on top. The icon ends at x 42, left of
    // the label, which starts at 58.
    QDialog::paintEvent(event);
    QPainter painter(this);
    const QIcon icon = style()->standardIcon(pixmapOf(m_icon), nullptr, this);
    painter.drawPixmap(kIconX, kIconY, icon.pixmap(32, 32));
}

int ShowMessageDialog(const QString& text, const QString& caption, uint32_t style, QWidget* parent)
{
    CMessageDialog dialog(text, caption, style, parent);
    const int result = dialog.exec();
    // Escape and the close box reject the dialog.
    return result == QDialog::Rejected ? kIdCancel : result;
}

} // namespace ox
