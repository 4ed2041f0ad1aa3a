/*
 * Shows one filament record as a row, either as a framed read-only library entry or, with the edit
 * layout, as a line of editors. setFilament binds a shared record; from then on the slots write
 * user edits straight into that record and emit signals, so every holder of the record sees a
 * change at once. The swatch is a pixmap painted from the record's colour and the text of the TD
 * box. Mouse events lead to link opening, colour choosing, dragging and the context menu. The edit
 * and colour dialogs change the record live and put the old values back on cancel.
 */
#include "filaments/FilamentRow.h"

#include "filaments/FilamentTree.h"
#include "filaments/FilamentUpdateDialog.h"
#include "filaments/TagWidgets.h"
#include "project/undo/UndoCoordinator.h"
#include "project/undo/WidgetUndoCommands.h"
#include "services/SystemTheme.h"
#include "startup/StartupTables.h"

#include <panelry/RelaxedDoubleSpinBox.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QDebug>
#include <QDesktopServices>
#include <QDrag>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHash>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QStyleFactory>
#include <QTextDocument>
#include <QVBoxLayout>

#include <tuple>

namespace {

// Used both as the link label's text and as the string that linkGlyphAdvance measures, so the
// reserved width fits what is drawn.
const QString kLinkGlyph = QStringLiteral("🔗");

// The glyph's width in a font. Measuring it means a fallback font search
// for most fonts, and a tree builds and sizes thousands of rows.
int linkGlyphAdvance(const QFont& font)
{
    // The table is shared by all rows and has no lock, so it may be used from the GUI thread only.
    // Fonts with the same key share one measurement.
    static QHash<QString, int> advances;
    const QString key = font.key();
    auto it = advances.constFind(key);
    if (it == advances.constEnd())
        it = advances.insert(key, QFontMetrics(font).horizontalAdvance(kLinkGlyph));
    return it.value();
}
// A record counts as a favourite when it carries this tag; the context menu reads, adds and
// removes it.
const QString kFavoriteTag = QStringLiteral("Favorite");

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Library files may come from other people: their texts are shown as text,
// never interpreted as markup.
QLabel* plainLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Stacks a caption over its editor. The layout comes back without a parent; the caller hands it to
// addLayout, which takes ownership.
QVBoxLayout* column(QWidget* captionWidget, QWidget* widget)
{
    auto* box = new QVBoxLayout;
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(1);
    box->addWidget(captionWidget);
    box->addWidget(widget);
    return box;
}

// Tool tips are shown as rich text when they look like markup; a brand from
// a shared library file must show as the text it is.
QString plainToolTip(const QString& text)
{
    // A brand such as "<b>X</b>" is escaped and then wrapped in qt tags, so the tool tip is surely
    // rich text and turns the entities back into the characters. Text that does not look like
    // markup is passed through unescaped, because there the entities would show.
    return Qt::mightBeRichText(text) ? QStringLiteral("<qt>%1</qt>").arg(text.toHtmlEscaped()) : text;
}

bool darkTheme()
{
    // One settings object for every row: a theme switch re-marks all rows,
    // and opening the store per row cost more than the marking. Objects on
    // the same store in one process share what is written through any of them.
    static QSettings settings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch"));
    // An absent setting reads as -1 and follows the system; 1 is dark and every other value is
    // light.
    const int theme = settings.value(QStringLiteral("Theme"), -1).toInt();
    if (theme == -1)
        return systemUsesDarkTheme();
    return theme == 1;
}

} // namespace

RowFrame::RowFrame(QWidget* parent)
    : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
    setContentsMargins(1, 1, 1, 1);
}

// Takes new frame colours and repaints only when they differ from the current ones, so calling it
// again with the same look costs next to nothing.
void RowFrame::setLook(const Look& look)
{
    if (look == m_look)
        return;
    m_look = look;
    // The brand and name lines take the highlight's text colour.
    QPalette pal = palette();
    if (look.text.isValid()) {
        pal.setColor(QPalette::WindowText, look.text);
        setPalette(pal);
    } else {
        // An empty palette drops the override, so the labels inside inherit the surrounding text
        // colour again.
        setPalette(QPalette());
    }
    update();
}

void RowFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(m_look.border, 1.0));
    painter.setBrush(m_look.background.isValid() ? QBrush(m_look.background) : QBrush(Qt::NoBrush));
    // Insetting by half a pixel puts the one pixel wide pen on pixel centres. Without it the
    // border would straddle pixel edges and its outer half would be clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4.0, 4.0);
}

// Answers from the cached glyph width instead of letting the label lay out its text, which spares
// the font search for each row that is sized.
QSize LinkLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(linkGlyphAdvance(font()), metrics.height());
}

// Fades a widget to 40 percent opacity or restores it. The widget owns its effect: an existing
// opacity effect is reused, and setting a null effect deletes it. A null widget is accepted.
void setDimmed(QWidget* widget, bool dim)
{
    if (!widget)
        return;
    if (dim) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(widget);
            widget->setGraphicsEffect(effect);
        }
        effect->setOpacity(0.4);
    } else {
        widget->setGraphicsEffect(nullptr);
    }
}

// Creates the widgets both layouts share, then lets one of the two build functions place them. The
// layout is fixed for the life of the row, and the type of m_brand and m_name depends on it:
// labels in the library layout, line edits in the edit layout.
FilamentRow::FilamentRow(bool editLayout, QWidget* parent)
    : QWidget(parent)
    , m_editLayout(editLayout)
    , m_swatchFont(QStringLiteral("arial"), 11, 700)
{
    setContentsMargins(2, 1, 2, 2);
    m_vertical = new QVBoxLayout(this);
    m_mainLine = new QHBoxLayout;
    m_mainLine->setSpacing(2);
    m_mainLine->setContentsMargins(2, 1, 2, 1);
    m_vertical->addLayout(m_mainLine);

    m_link = new LinkLabel(this);
    m_link->setTextFormat(Qt::PlainText);
    QFont linkFont = m_link->font();
    linkFont.setBold(true);
    linkFont.setPointSize(12);
    m_link->setFont(linkFont);
    QPalette linkPalette = m_link->palette();
    linkPalette.setColor(QPalette::WindowText, QColor(0x22, 0x22, 0xff));
    m_link->setPalette(linkPalette);
    m_link->setMaximumHeight(22);
    m_link->setMaximumWidth(35);
    m_link->setMinimumWidth(28);

    m_owned = new QCheckBox(this);
    m_owned->setMaximumWidth(35);
    m_owned->setMinimumWidth(25);

    m_td = new RelaxedDoubleSpinBox(this);
    m_td->setObjectName(QStringLiteral("TD"));
    m_td->setDecimals(1);
    m_td->setSingleStep(0.1);
    m_td->setRange(0.0, 100.0);
    m_td->setEnabled(false);

    m_swatch = new QLabel(this);
    m_swatch->setFrameStyle(QFrame::Box);

    m_owned->setToolTip(tr("Owned"));
    m_swatch->setToolTip(tr("RGB Color"));

    if (m_editLayout)
        buildEditLayout();
    else
        buildLibraryLayout();

    // These lines have to follow the build functions, which are what create m_brand and m_name.
    m_brand->setObjectName(QStringLiteral("BrandEdit"));
    m_brand->setToolTip(tr("Brand Name"));
    m_name->setToolTip(tr("Color Name"));

    connect(m_owned, &QCheckBox::stateChanged, this, &FilamentRow::OwnedStatusChanged);
}

// Places link, owned box and swatch in columns 0 to 2, each spanning both grid rows, with the
// brand above the name in column 3, which takes the spare width.
void FilamentRow::buildLibraryLayout()
{
    m_vertical->setContentsMargins(2, 1, 2, 1);
    m_vertical->setSpacing(0);

    m_gridHost = new RowFrame(this);
    m_gridHost->setObjectName(QStringLiteral("gridHost"));
    m_gridHost->setLook({QColor(QStringLiteral("#555")), QColor(), QColor()});
    m_grid = new QGridLayout(m_gridHost);
    m_grid->setContentsMargins(4, 2, 4, 2);
    m_grid->setHorizontalSpacing(4);
    m_grid->setVerticalSpacing(1);
    m_mainLine->addWidget(m_gridHost);

    auto* brand = plainLabel(this);
    auto* name = plainLabel(this);
    m_brand = brand;
    m_name = name;

    const QFontMetrics linkMetrics(m_link->font());
    const int glyph = linkGlyphAdvance(m_link->font());
    m_link->setText(kLinkGlyph);
    m_link->setAlignment(Qt::AlignCenter);
    m_link->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Overrides the general minimum width from the constructor with the measured glyph plus four
    // pixels.
    m_link->setMinimumSize(glyph + 4, linkMetrics.height());
    m_grid->addWidget(m_link, 0, 0, 2, 1, Qt::AlignCenter);

    m_owned->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_grid->addWidget(m_owned, 0, 1, 2, 1, Qt::AlignCenter);

    m_swatch->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_swatch->setMinimumSize(28, 28);
    m_swatch->setMaximumSize(44, 44);
    m_grid->addWidget(m_swatch, 0, 2, 2, 1, Qt::AlignCenter);

    for (QLabel* label : {brand, name}) {
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        label->setAttribute(Qt::WA_TranslucentBackground, true);
        label->setContentsMargins(1, 0, 1, 0);
        label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    }
    m_grid->addWidget(brand, 0, 3, Qt::AlignLeft | Qt::AlignVCenter);
    m_grid->addWidget(name, 1, 3, Qt::AlignLeft | Qt::AlignVCenter);

    m_grid->setColumnMinimumWidth(0, m_owned->sizeHint().width() + 4);
    m_grid->setColumnMinimumWidth(1, glyph + 8);
    m_grid->setColumnMinimumWidth(2, 32);
    m_grid->setColumnStretch(3, 1);
    const int lineHeight = QFontMetrics(brand->font()).height() + 2;
    m_grid->setRowMinimumHeight(0, lineHeight);
    m_grid->setRowMinimumHeight(1, lineHeight);

    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Needs m_gridHost and m_brand, so it can only run once both are set.
    updateRowHeight();
    // The box stays as a hidden holder of the TD value: makeSwatchPixmap reads its text to write
    // it on the swatch.
    m_td->hide();
}

// Builds a line of captioned editors and a second line for the secondary colour. The tag editor is
// not made here, because it needs a record; setFilament adds it.
void FilamentRow::buildEditLayout()
{
    m_ownedCaption = caption(QString(), this);
    m_typeCaption = caption(tr("Type"), this);
    m_typeEdit = new QLineEdit(this);
    m_typeEdit->setToolTip(tr("Type"));
    m_swatchCaption = caption(QString(), this);
    m_brandCaption = caption(tr("Brand"), this);
    auto* brand = new QLineEdit(this);
    m_nameCaption = caption(tr("Name"), this);
    auto* name = new QLineEdit(this);
    brand->setFrame(false);
    name->setFrame(false);
    m_brand = brand;
    m_name = name;
    m_tdCaption = new QLabel(QStringLiteral("TD (<a href=tintara:launchTDDialog>❓</a>)"), this);
    m_tdCaption->setTextFormat(Qt::RichText);
    m_tdCaption->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                         | Qt::LinksAccessibleByKeyboard);
    connect(m_tdCaption, &QLabel::linkActivated, this, [this] { emit LaunchTDDialog(); });

    auto* linkCaption = caption(QString(), this);
    m_mainLine->addLayout(column(linkCaption, m_link));
    // Item 0 is the link's column, added just before; the alignment is set on that inner layout
    // because it is the one that holds m_link.
    m_mainLine->itemAt(0)->layout()->setAlignment(m_link, Qt::AlignRight | Qt::AlignVCenter);
    m_mainLine->addLayout(column(m_ownedCaption, m_owned));
    m_mainLine->addLayout(column(m_typeCaption, m_typeEdit));
    m_swatch->setMinimumWidth(25);
    m_swatch->setMaximumSize(28, 28);
    m_mainLine->addLayout(column(m_swatchCaption, m_swatch), 1);
    m_mainLine->addLayout(column(m_brandCaption, brand));
    m_mainLine->addLayout(column(m_nameCaption, name));
    m_mainLine->addLayout(column(m_tdCaption, m_td));
    m_mainLine->addSpacerItem(new QSpacerItem(10, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    // The coordinator is told of the TD, brand and name editors here; the type editor and the
    // secondary controls are not registered.
    auto* undo = UndoClasses::UndoCoordinator::instance();
    undo->registerWidget(m_td);
    undo->registerWidget(brand);
    undo->registerWidget(name);

    // editingFinished is not emitted by setText, so filling the editors from a record does not
    // write back into it or announce a change.
    connect(brand, &QLineEdit::editingFinished, this, &FilamentRow::BrandChanged);
    connect(name, &QLineEdit::editingFinished, this, &FilamentRow::ColorNameChanged);
    connect(m_td, &RelaxedDoubleSpinBox::debouncedValueChanged, this, &FilamentRow::TransmissivityChanged);
    connect(m_typeEdit, &QLineEdit::editingFinished, this, &FilamentRow::TypeChanged);

    m_td->setToolTip(tr("Transmission Distance (TD)\nDouble-Click to Edit/Lock"));
    m_td->setMinimumWidth(45);
    m_td->setFocusPolicy(Qt::StrongFocus);
    // The spin box keeps its text in an inner line edit, which has a focus policy of its own and
    // must be set separately.
    if (QLineEdit* inner = m_td->findChild<QLineEdit*>())
        inner->setFocusPolicy(Qt::StrongFocus);

    // Tab order is type, owned, brand, name, TD. Each call links one pair, so the chain works only
    // in this order.
    setTabOrder(m_typeEdit, m_owned);
    setTabOrder(m_owned, brand);
    setTabOrder(brand, name);
    setTabOrder(name, m_td);

    auto* secondLine = new QHBoxLayout;
    m_secondaryCaption = caption(tr("Secondary:"), this);
    m_secondaryType = new QComboBox(this);
    m_secondaryType->addItems(StartupTables::secondaryTypeNames());
    m_secondaryType->setCurrentIndex(0);
    m_secondarySwatch = new QLabel(this);
    m_secondarySwatch->setMinimumWidth(25);
    m_secondarySwatch->hide();
    m_secondaryStrength = new RelaxedDoubleSpinBox(this);
    m_secondaryStrength->setRange(0.0, 100000.0);
    m_secondaryStrength->hide();
    secondLine->addWidget(m_secondaryCaption);
    secondLine->addWidget(m_secondaryType);
    secondLine->addWidget(m_secondarySwatch);
    secondLine->addWidget(m_secondaryStrength);
    secondLine->addSpacerItem(new QSpacerItem(0, 10, QSizePolicy::Expanding, QSizePolicy::Fixed));
    m_vertical->addLayout(secondLine);

    connect(m_secondaryStrength, &RelaxedDoubleSpinBox::debouncedValueChanged, this,
            [this](double value) { SecondaryStrengthChanged(float(value)); });
    // Connected after the list is filled, because adding the first items to an empty combo box
    // selects an entry and emits the change.
    connect(m_secondaryType, &QComboBox::currentIndexChanged, this, &FilamentRow::SecondaryTypeChanged);
}

// Paints the main or secondary colour as a rounded square on a transparent ground; without a
// record the pixmap stays fully transparent. The TD text appears only on a main swatch with showTD
// set and plain unset, so a drag image, which asks for plain, has none.
QPixmap FilamentRow::makeSwatchPixmap(QSize size, bool plain, bool showTD, bool secondary) const
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    if (!m_filament)
        return pixmap;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(QBrush(secondary ? m_filament->secondaryColor : m_filament->color, Qt::SolidPattern));
    QColor outline(secondary ? QStringLiteral("#777777") : QStringLiteral("#e5e5e5"));
    if (m_filament->lab.L > 50.0)
        outline = QColor(QStringLiteral("#111111"));
    if (secondary)
        painter.setPen(QPen(outline, 1));
    else
        painter.setPen(Qt::NoPen);
    // The rectangle is three pixels smaller than the pixmap and starts one down, so for a side of
    // 30 it covers 0 to 27 across and 1 to 28 down.
    painter.drawRoundedRect(QRectF(0, 1, size.width() - 3, size.height() - 3), 5.0, 5.0);

    if (!secondary && showTD && !plain) {
        // The text is taken from the spin box and not from the record, so m_td must hold the
        // record's value before the swatch is painted.
        const QString text = m_td->cleanText();
        painter.setFont(m_swatchFont);
        painter.setPen(QPen(outline, 2));
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        const QFontMetrics metrics(m_swatchFont);
        const QRect bounds = metrics.boundingRect(text);
        // Centres the text and shifts it two pixels left: in a swatch 30 wide, a text 20 wide
        // starts at (30 - 20) / 2 - 2 = 3.
        const int x = (size.width() - metrics.horizontalAdvance(text)) / 2 - 2;
        const int y = metrics.ascent() + (size.height() - bounds.height()) / 2;
        painter.drawText(x, y, text);
    }
    return pixmap;
}

void FilamentRow::paintMainSwatch(int side, bool showTD)
{
    m_swatch->setPixmap(makeSwatchPixmap(QSize(side, side), false, showTD, false));
}

void FilamentRow::paintSecondarySwatch()
{
    if (m_secondarySwatch)
        m_secondarySwatch->setPixmap(makeSwatchPixmap(QSize(30, 30), false, false, true));
}

// Copies brand and name from the record into the labels. The casts hold only in the library
// layout, hence the early return; m_filament must be set, as it is not checked here.
void FilamentRow::refreshLibraryTexts()
{
    if (m_editLayout)
        return;
    static_cast<QLabel*>(m_brand)->setText(m_filament->brand);
    static_cast<QLabel*>(m_name)->setText(m_filament->name);
}

// Binds the row to a record and fills the widgets from it. A null record is ignored and leaves the
// previous one bound. The record is shared and not copied, so later edits in the row reach every
// other holder.
void FilamentRow::setFilament(FilamentDefPtr filament, bool enableTD)
{
    if (!filament)
        return;
    m_filament = std::move(filament);
    FilamentDef& f = *m_filament;
    if (m_editLayout)
        m_typeEdit->setText(f.type);
    {
        // Filling the box from the record is not a user's click, so nobody listening to it may
        // hear this.
        const QSignalBlocker blocker(m_owned);
        m_owned->setChecked(f.owned);
    }
    // Read before setValue overwrites it, since the undo command below needs both the old and the
    // new text.
    const QString previousTD = m_td->text();
    m_td->setValue(f.transmissivity);

    if (m_editLayout) {
        static_cast<QLineEdit*>(m_brand)->setText(f.brand);
        static_cast<QLineEdit*>(m_name)->setText(f.name);
        if (m_td->signalsBlocked()) {
            // Nothing hears the box now, so its change would not reach the
            // history by itself.
            auto* undo = UndoClasses::UndoCoordinator::instance();
            undo->AddToUndo(std::make_shared<UndoClasses::DoubleSpinUndo>(m_td, m_td->text(), previousTD,
                                                                          QStringLiteral("Filament TD Change")));
            undo->captureBaseline(m_td);
        }
        m_td->setEnabled(enableTD);
        // The TD is written on the swatch only when its box is hidden, so it shows in one place.
        // isHidden reports an explicit hide, while isVisible would also be false for a row whose
        // window is not shown yet.
        paintMainSwatch(25, m_td->isHidden());
        m_secondaryType->setCurrentIndex(isValidSecondaryType(f.secondaryType) ? f.secondaryType : 0);
        // Called directly because setCurrentIndex emits nothing when the index stays the same. It
        // also writes the index into the record, so a stored type that is out of range becomes 0
        // there too.
        SecondaryTypeChanged(m_secondaryType->currentIndex());
        paintSecondarySwatch();
        m_secondarySwatch->setToolTip(f.secondaryColor.name(QColor::HexRgb));
        m_secondaryStrength->setValue(f.secondaryStrength);
        // The tag editor is made for one record through a bare pointer, so each binding replaces
        // it. It is hidden at once because deleteLater keeps it alive until control is back in the
        // event loop.
        if (m_tagEditor) {
            m_vertical->removeWidget(m_tagEditor);
            m_tagEditor->hide();
            m_tagEditor->deleteLater();
        }
        m_tagEditor = new TagEditWidget(m_filament.get(), this);
        m_vertical->addWidget(m_tagEditor);
    } else {
        refreshLibraryTexts();
        paintMainSwatch(30, true);
        m_swatch->setToolTip(f.color.name(QColor::HexRgb));
    }

    if (f.purchaseLink.isValid()) {
        m_link->setText(kLinkGlyph);
        m_link->setAlignment(Qt::AlignCenter);
        m_link->setMinimumWidth(linkGlyphAdvance(m_link->font()) + 4);
        // The brand comes from a library file, so the whole text passes through plainToolTip.
        m_link->setToolTip(plainToolTip(tr("Affiliate Link to ") + f.brand + tr(" Store. Or Amazon")));
    } else {
        m_link->setToolTip(QString());
    }
}

void FilamentRow::setTDValue(double value)
{
    m_td->setValue(value);
}

// Stores the edited brand in the record and announces it. The cast needs the edit layout, which is
// the only one that connects this slot.
void FilamentRow::BrandChanged()
{
    if (!m_filament)
        return;
    m_filament->brand = static_cast<QLineEdit*>(m_brand)->text();
    updateRowHeight();
    emit FilamentChanged(m_filament);
}

void FilamentRow::ColorNameChanged()
{
    if (!m_filament)
        return;
    m_filament->name = static_cast<QLineEdit*>(m_name)->text();
    updateRowHeight();
    emit FilamentChanged(m_filament);
}

// Stores the TD once the spin box's debounced signal arrives. The swatch is repainted before
// FilamentChanged goes out, so listeners find the row up to date.
void FilamentRow::TransmissivityChanged(double value)
{
    if (!m_filament)
        return;
    m_filament->transmissivity = value;
    if (m_editLayout)
        paintMainSwatch(25, false);
    else
        paintMainSwatch(35, true);
    updateRowHeight();
    emit FilamentChanged(m_filament);
}

void FilamentRow::TypeChanged()
{
    if (!m_filament)
        return;
    // Types are stored in upper case, so "pla" and "PLA" give the same type.
    m_filament->type = m_typeEdit->text().toUpper();
    // The type signal goes out before the general one, so a listener that files records by type
    // has moved this one before the general change is heard.
    emit FilamentTypeChanged(m_filament);
    emit FilamentChanged(m_filament);
}

void FilamentRow::OwnedStatusChanged(int state)
{
    if (!m_filament)
        return;
    const bool owned = state == Qt::Checked;
    // Stops a box that is merely brought in line with the record from announcing a change of
    // ownership.
    if (owned == m_filament->owned)
        return;
    m_filament->owned = owned;
    emit FilamentOwnershipChanged();
    emit FilamentChanged(m_filament);
}

// Index 0 means no secondary colour, so its swatch and strength are hidden then. The two widgets
// are created together, which is why one null check covers both. The record takes the index
// without any change signal.
void FilamentRow::SecondaryTypeChanged(int index)
{
    const bool shown = index != 0;
    if (m_secondarySwatch) {
        m_secondarySwatch->setVisible(shown);
        m_secondaryStrength->setVisible(shown);
    }
    if (m_filament)
        m_filament->secondaryType = index;
}

void FilamentRow::SecondaryStrengthChanged(float value)
{
    if (m_filament)
        m_filament->secondaryStrength = value;
}

// The position is in row coordinates and is mapped into the widget's own. Null or hidden widgets
// never match, so callers can pass the secondary swatch in the library layout, where it does not
// exist.
bool FilamentRow::isOver(QWidget* widget, const QPoint& pos) const
{
    if (!widget || !widget->isVisible())
        return false;
    return widget->rect().contains(widget->mapFrom(this, pos));
}

void FilamentRow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_dragStart = event->position();
    QWidget::mousePressEvent(event);
}

// The first area under the pointer decides: the link, then the main swatch, then the secondary
// one. Other buttons, and rows without a record, fall back to the default handling.
void FilamentRow::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_filament) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (isOver(m_link, pos))
        openLink(false);
    else if (isOver(m_swatch, pos))
        chooseColor(Which::Main);
    else if (isOver(m_secondarySwatch, pos))
        chooseColor(Which::Secondary);
}

void FilamentRow::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || !m_filament)
        return;
    const QPointF delta = event->position() - m_dragStart;
    // The distance is the sum of both axes: with a threshold of 10, a move of 6 across and 5 down
    // gives 11 and starts the drag.
    if (std::abs(delta.x()) + std::abs(delta.y()) < QApplication::startDragDistance())
        return;
    QMimeData* mime = makeDragMimeData(m_filament);
    dragRunner()(mime, makeSwatchPixmap(QSize(25, 25), true, false, false));
}

// A left release on the link opens it and reports a failure; a right release anywhere in the row
// opens the menu. The record is checked here because openLink and showContextMenu use it
// unchecked.
void FilamentRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_filament) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton && isOver(m_link, pos)) {
        openLink(true);
    } else if (event->button() == Qt::RightButton) {
        showContextMenu(mapToGlobal(pos));
    }
}

void FilamentRow::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
}

// A row is only a source of drags; these handlers take nothing from one that passes over it.
void FilamentRow::dragEnterEvent(QDragEnterEvent*) {}
void FilamentRow::dragLeaveEvent(QDragLeaveEvent*) {}
void FilamentRow::dropEvent(QDropEvent*) {}

// Carries just the record's uuid, as 36 characters within braces in UTF-8, so a receiver has to
// look the record up. A null record gives data without that format. The caller owns the result.
QMimeData* FilamentRow::makeDragMimeData(const FilamentDefPtr& filament)
{
    auto* mime = new QMimeData;
    if (filament)
        mime->setData(QStringLiteral("text/uuid"), filament->uuid.toString(QUuid::WithBraces).toUtf8());
    return mime;
}

// Returns a reference to the one function that runs drags for all rows, so assigning to it
// replaces the blocking default. A replacement has to take over the mime data, which the default
// passes on to QDrag.
std::function<void(QMimeData*, const QPixmap&)>& FilamentRow::dragRunner()
{
    static std::function<void(QMimeData*, const QPixmap&)> runner = [](QMimeData* mime, const QPixmap& image) {
        // The drag's source must outlive exec(): the application object does.
        auto* drag = new QDrag(QCoreApplication::instance());
        drag->setMimeData(mime);
        drag->setPixmap(image);
        drag->exec(Qt::CopyAction);
        drag->deleteLater();
    };
    return runner;
}

// Opens the purchase link in the desktop's handler. An invalid link counts as a failure without
// being tried. The warning is optional, and m_filament must be set.
void FilamentRow::openLink(bool warnOnFailure)
{
    const QUrl link = m_filament->purchaseLink;
    const bool opened = link.isValid() && QDesktopServices::openUrl(link);
    if (opened || !warnOnFailure)
        return;
    const QString text = link.toString();
    QMessageBox box(QMessageBox::Warning, tr("Unable to load Link"), QString(), QMessageBox::Ok, this);
    box.setTextFormat(Qt::RichText);
    // The box shows rich text, so the link is escaped before it goes into both the address and the
    // visible text.
    box.setText(tr("Could not open link: ") + QStringLiteral("<a href =\"%1\">%1</a>").arg(text.toHtmlEscaped()));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                | Qt::LinksAccessibleByKeyboard);
    QPushButton* copy = box.addButton(tr("Copy Link"), QMessageBox::ApplyRole);
    box.exec();
    if (box.clickedButton() == copy)
        QGuiApplication::clipboard()->setText(text);
}

// Builds the menu for the record's present state and runs the chosen entry. Entries are recognised
// by their translated text, so a text changed in one of the two places must be changed in the
// other, or the entry does nothing.
void FilamentRow::showContextMenu(const QPoint& globalPos)
{
    QMenu menu(this);
    if (m_filament->purchaseLink.isValid()) {
        menu.addAction(tr("Buy Filament"));
        menu.addSeparator();
    }
    const bool favourite = m_filament->tags().contains(kFavoriteTag);
    menu.addAction(favourite ? tr("★ Remove from Favorites") : tr("☆ Add to Favorites"));
    menu.addSeparator();
    menu.addAction(tr("Change Color"));
    if (!m_editLayout)
        menu.addAction(tr("Edit Filament"));
    menu.addAction(tr("Copy Filament"));
    menu.addAction(tr("Delete Filament"));
    menu.addAction(tr("Find Similar Colors"));

    // Read before the menu opens, because by the time an entry is picked the pointer has moved
    // onto the menu.
    const bool overSecondary = isOver(m_secondarySwatch, mapFromGlobal(QCursor::pos()));
    QAction* chosen = menu.exec(globalPos);
    if (!chosen)
        return;
    const QString entry = chosen->text();
    FilamentDefPtr record = m_filament; // a handler below may rebind the row

    if (entry == tr("Change Color")) {
        qDebug().noquote() << "Secondary Swatch is " + QString(overSecondary ? "" : "NOT") + " under the mouse";
        chooseColor(overSecondary ? Which::Secondary : Which::Main);
    } else if (entry == tr("Edit Filament")) {
        editExistingFilament();
    } else if (entry == tr("Copy Filament")) {
        FilamentDefPtr copy = record->duplicate();
        // Only the duplicate is renamed, "Galaxy Black" giving "Copy of Galaxy Black"; the row
        // stays on the original and the listeners decide where the copy goes.
        copy->name = QStringLiteral("Copy of ") + copy->name;
        emit FilamentDuplicated(copy, true);
    } else if (entry == tr("Delete Filament")) {
        emit FilamentDeleted(record);
    } else if (entry == tr("Find Similar Colors")) {
        emit SetSortColor(record->color);
        update();
    } else if (entry == tr("Buy Filament")) {
        openLink(false);
    } else if (entry == tr("☆ Add to Favorites")) {
        record->addTag(kFavoriteTag, true);
        emit FavoriteToggled(record);
        emit FilamentChanged(record);
    } else if (entry == tr("★ Remove from Favorites")) {
        record->removeTag(kFavoriteTag);
        emit FavoriteToggled(record);
        emit FilamentChanged(record);
    }
}

// Lets the user pick a colour with a live preview: every colour tried is written to the record and
// announced, so accepting needs no further step and cancelling has to write the starting colour
// back.
void FilamentRow::chooseColor(Which which)
{
    if (!m_filament)
        return;
    // Holds the record for the whole dialog, since a listener may bind the row to another one
    // meanwhile; the colours still go to this record, and the swatch is repainted only while the
    // row shows it.
    FilamentDefPtr record = m_filament;
    // Switched on again at the end of the function, so a return added in between would leave
    // accessibility off.
    QAccessible::setActive(false);
    QColorDialog dialog(this);
    if (QStyle* windows = QStyleFactory::create(QStringLiteral("Windows"))) {
        // setStyle does not take ownership, so the dialog is made the style's parent and deletes
        // it. Where the style cannot be created, the dialog keeps the application's.
        windows->setParent(&dialog);
        dialog.setStyle(windows);
    }
    dialog.setOption(QColorDialog::DontUseNativeDialog, true);
    dialog.setOption(QColorDialog::ShowAlphaChannel, false);
    const QColor start = which == Which::Main ? record->color : record->secondaryColor;
    // Set before the signal is connected, so showing the starting colour is not taken for a
    // choice.
    dialog.setCurrentColor(start);

    auto applyMain = [this, record](const QColor& colour) {
        record->color = colour;
        record->updateColorCaches();
        if (m_filament == record) {
            if (m_editLayout)
                paintMainSwatch(25, false);
            else
                paintMainSwatch(30, true);
        }
    };
    auto applySecondary = [this, record](const QColor& colour) {
        record->secondaryColor = colour;
        record->updateColorCaches();
        if (m_filament == record)
            paintSecondarySwatch();
    };

    // The old colour sent is the starting one at every step: trying blue and then green from red
    // sends red to blue, then red to green. The cancel branch below sends green to red. The
    // captured locals outlive the connection's use, because exec runs inside this function.
    connect(&dialog, &QColorDialog::currentColorChanged, this, [&, record](const QColor& colour) {
        if (which == Which::Main) {
            emit FilamentColorChanged(start, colour);
            applyMain(colour);
        } else {
            applySecondary(colour);
        }
        emit FilamentChanged(record);
    });

    if (dialog.exec() != QDialog::Accepted) {
        if (which == Which::Main) {
            emit FilamentColorChanged(record->color, start);
            applyMain(start);
        } else {
            applySecondary(start);
        }
        emit FilamentChanged(record);
    }
    QAccessible::setActive(true);
}

// Opens the edit dialog on the bound record itself, so edits take effect while it is open. On
// acceptance this row's widgets catch up with the record; on cancel the saved values and tags go
// back into it.
void FilamentRow::editExistingFilament()
{
    if (!m_filament)
        return;
    FilamentDefPtr record = m_filament;
    // The values to put back on cancel. Kept as plain values: a duplicate
    // record would count its tags in the registry for good.
    const FilamentDef& r = *record;
    const auto backup = std::make_tuple(r.color, r.name, r.transmissivity, r.brand, r.owned, r.type,
                                        r.secondaryType, r.secondaryStrength, r.secondaryColor);
    const QStringList backupTags = record->tags();

    FilamentUpdateDialog dialog(record, tr("Edit Existing Filament"), QColor(), this, false);
    // The tree that holds this row hears the dialog's edits as they happen.
    FilamentTree* tree = nullptr;
    // Climbs the parents until the first tree; a row outside a tree gets no connections and the
    // dialog still works.
    for (QWidget* ancestor = parentWidget(); ancestor && !tree; ancestor = ancestor->parentWidget())
        tree = qobject_cast<FilamentTree*>(ancestor);
    if (tree && dialog.row()) {
        connect(dialog.row(), &FilamentRow::FilamentChanged, tree, &FilamentTree::FilamentUpdate,
                Qt::UniqueConnection);
        connect(dialog.row(), &FilamentRow::LaunchTDDialog, tree, &FilamentTree::LaunchTDDialog);
    }
    const int result = dialog.exec();

    if (result != 0) {
        // The box still shows the ownership from before the dialog, so comparing its state before
        // and after the update tells whether it changed.
        const bool before = m_owned->isChecked();
        {
            const QSignalBlocker blocker(m_owned);
            m_owned->setChecked(record->owned);
        }
        if (before != m_owned->isChecked()) {
            // Emitted by hand: the box's signals are blocked, and OwnedStatusChanged would find
            // the record already holding the new value and return.
            emit FilamentOwnershipChanged();
            emit FilamentChanged(record);
        }
        // A new type files the record elsewhere: the tree and the library
        // must hear it, as they do from the type editor.
        if (record->type != std::get<5>(backup))
            emit FilamentTypeChanged(record);
        m_td->setValue(record->transmissivity);
        if (m_editLayout) {
            static_cast<QLineEdit*>(m_brand)->setText(record->brand);
            static_cast<QLineEdit*>(m_name)->setText(record->name);
            paintMainSwatch(25, false);
        } else {
            refreshLibraryTexts();
            paintMainSwatch(30, true);
        }
    } else {
        // The order must match the tuple built above, where index 5, used for the type comparison,
        // is the type.
        std::tie(record->color, record->name, record->transmissivity, record->brand, record->owned, record->type,
                 record->secondaryType, record->secondaryStrength, record->secondaryColor) = backup;
        record->updateColorCaches();
        // Tags are not among the tuple's values, so they are put back from their own list.
        record->replaceTags(backupTags, true);
        if (!m_editLayout) {
            refreshLibraryTexts();
            paintMainSwatch(30, true);
            const QSignalBlocker blocker(m_owned);
            m_owned->setChecked(record->owned);
            m_td->setValue(record->transmissivity);
        }
    }
    // Sent after a cancel too, because listeners may have taken in the edits made in the dialog
    // and need the restored values.
    emit FilamentChanged(record);
}

// Sets the main colour from code and emits none of the row's change signals, so telling others is
// up to the caller. In the edit layout it also clears the secondary type, colour and strength.
void FilamentRow::setColor(const QColor& colour)
{
    if (!m_filament)
        return;
    m_filament->color = colour;
    m_filament->updateColorCaches();
    if (m_editLayout) {
        paintMainSwatch(25, false);
        m_secondaryType->setCurrentIndex(0);
        // Set directly as well, since the combo box emits nothing when it already stands at 0.
        m_filament->secondaryType = 0;
        // Alpha 0 makes the secondary colour fully transparent, so the swatch shows no fill.
        m_filament->secondaryColor = QColor(0, 0, 0, 0);
        m_filament->updateColorCaches();
        m_filament->secondaryStrength = 0.0f;
        m_secondaryStrength->setValue(0.0);
        paintSecondarySwatch();
    } else {
        paintMainSwatch(35, true);
    }
    m_swatch->setToolTip(m_filament->color.name(QColor::HexRgb));
}

// Collects what the font-dependent look of a library row is built from, so two equal states mean
// there is nothing to redo. The pixmap's cache key changes with each repaint of the swatch, which
// makes a repaint elsewhere count as a difference. The label casts need the library layout.
FilamentRow::FontState FilamentRow::fontState(bool bold) const
{
    return FontState{bold,
                     m_swatchFont,
                     m_name->font(),
                     m_brand->font(),
                     m_link->font(),
                     m_owned->font(),
                     static_cast<QLabel*>(m_name)->text(),
                     static_cast<QLabel*>(m_brand)->text(),
                     m_td->cleanText(),
                     m_swatch->pixmap().cacheKey(),
                     height()};
}

// Changes the row's font sizes by adjustment points and sets the weight of brand and name. The
// swatch font takes the full step and the labels half of it: an adjustment of 2 moves the swatch
// from 11 to 13 points and the labels up by 1.
void FilamentRow::setFontParams(float adjustment, bool bold)
{
    if (m_editLayout)
        return;
    // Without a size change the row comes out as it is when nothing it is
    // built from changed since the last call (the theme commands re-apply
    // the weight to every row).
    if (adjustment == 0.0f && m_appliedFont && *m_appliedFont == fontState(bold))
        return;
    m_swatchFont.setPointSizeF(m_swatchFont.pointSizeF() + adjustment);
    const QFontMetrics swatchMetrics(m_swatchFont);
    const QRect textBounds = swatchMetrics.boundingRect(m_td->cleanText());
    // The square must hold the TD text with room around it: a text 24 wide and 15 high gives a
    // side of 34.
    const int side = std::max(textBounds.width(), textBounds.height()) + 10;

    QFont labelFont = m_name->font();
    labelFont.setPointSizeF(labelFont.pointSizeF() + adjustment / 2.0);
    const int rowHeight = std::max(2 * QFontMetrics(labelFont).height() + 12, side);
    labelFont.setWeight(bold ? QFont::Bold : QFont::Normal);
    m_gridHost->setFixedHeight(rowHeight);
    setFixedHeight(rowHeight + 8);

    m_swatch->setMinimumSize(side, side);
    m_swatch->setMaximumSize(side + 6, side + 6);
    paintMainSwatch(side, true);
    m_swatch->adjustSize();

    const QFontMetrics labelMetrics(labelFont);
    for (auto* label : {static_cast<QLabel*>(m_name), static_cast<QLabel*>(m_brand)}) {
        label->setMinimumWidth(labelMetrics.horizontalAdvance(label->text()) + 10);
        label->setMinimumHeight(labelMetrics.height() + 6);
        label->setFont(labelFont);
    }

    QFont glyphFont = m_link->font();
    glyphFont.setBold(true);
    glyphFont.setPointSizeF(glyphFont.pointSizeF() + adjustment);
    const QFontMetrics glyphMetrics(glyphFont);
    const QSize glyph(linkGlyphAdvance(glyphFont), glyphMetrics.height());
    m_link->setMaximumHeight(glyph.height() + 3);
    m_link->setMaximumWidth(glyph.width() + 3);
    m_link->setMinimumSize(glyph);
    m_link->setFont(m_swatchFont);
    m_owned->setFont(m_swatchFont);

    adjustSize();
    // Measures the brand label's font, so it has to follow the setFont calls above; the heights it
    // sets replace the ones set earlier in this function.
    updateRowHeight();
    // Recorded last, when pixmap, fonts and height are final; taken any earlier, the next call
    // would find a difference and do the work again.
    m_appliedFont = fontState(bold);
}

// Fixes the height of a library row to two text lines plus 12, with a floor of 38 and never below
// the check box. A font height of 16 gives 44 for the frame and 52 for the row; a font height of
// 12 gives 36, raised to 38, and 46.
void FilamentRow::updateRowHeight()
{
    if (m_editLayout || !m_gridHost)
        return;
    const int fontHeight = QFontMetrics(m_brand->font()).height();
    const int height = std::max(m_owned->sizeHint().height(), std::max(2 * fontHeight + 12, 38));
    m_gridHost->setMinimumHeight(height);
    m_gridHost->setMaximumHeight(height);
    setMinimumHeight(height + 8);
    setMaximumHeight(height + 8);
}

// Colours a library row's frame as a favourite, as used in the project, or plain; a favourite that
// is also in the project looks like a favourite.
void FilamentRow::setHighlight(bool favorite, bool inProject)
{
    if (m_editLayout || !m_gridHost)
        return;
    QColor colour;
    if (favorite)
        colour = QColor(QStringLiteral("#da0"));
    else if (inProject)
        colour = QColor(QStringLiteral("#07d"));
    // The frame colours also depend on the theme, so a pending restyle has to get past this check
    // even though the highlight is the same.
    if (colour == m_highlight && !restylePending)
        return;
    restylePending = false;
    m_highlight = colour;

    const bool dark = darkTheme();
    // An invalid background leaves the frame unfilled and an invalid text colour returns the
    // labels to the inherited one, which is how the plain look undoes a highlight.
    RowFrame::Look look;
    if (favorite)
        look = dark ? RowFrame::Look{QColor(0xdd, 0xaa, 0x00), QColor(60, 50, 30, 200), QColor(0xff, 0xcc, 0x00)}
                    : RowFrame::Look{QColor(0xcc, 0x99, 0x00), QColor(255, 240, 180, 180), QColor(0x66, 0x55, 0x00)};
    else if (inProject)
        look = dark ? RowFrame::Look{QColor(0x00, 0x77, 0xdd), QColor(30, 40, 60, 200), QColor(0x88, 0xcc, 0xff)}
                    : RowFrame::Look{QColor(0x33, 0x88, 0xcc), QColor(200, 220, 255, 180), QColor(0x00, 0x33, 0x66)};
    else
        look = RowFrame::Look{dark ? QColor(0x55, 0x55, 0x55) : QColor(0xcc, 0xcc, 0xcc), QColor(), QColor()};
    m_gridHost->setLook(look);
}

// Adds or removes a star behind the name caption, "Name" becoming "Name *" and back. Looking at
// the present ending first makes repeated calls harmless. The library layout has no captions, so
// nothing happens there.
void FilamentRow::markNotInLibrary(bool notInLibrary)
{
    if (!m_nameCaption)
        return;
    const QString text = m_nameCaption->text();
    const QString marker = QStringLiteral(" *");
    if (notInLibrary && !text.endsWith(marker)) {
        m_nameCaption->setText(text + marker);
        m_nameCaption->setToolTip(tr("This filament is not in your library"));
    } else if (!notInLibrary && text.endsWith(marker)) {
        // Cuts off 2 characters, the length of the marker, so the two must change together.
        m_nameCaption->setText(text.left(text.size() - 2));
        m_nameCaption->setToolTip(QString());
    }
}

void FilamentRow::setLabelsVisible(bool show)
{
    if (!m_editLayout)
        return;
    if (m_typeEdit)
        m_typeCaption->setVisible(show);
    m_ownedCaption->setVisible(show);
    m_swatchCaption->setVisible(show);
    m_nameCaption->setVisible(show);
    // The brand and TD captions show only while their editors do, so no caption stands over an
    // empty place.
    m_brandCaption->setVisible(show && !m_brand->isHidden());
    m_tdCaption->setVisible(show && !m_td->isHidden());
    update();
}

// Matches when the text occurs in the name or brand, in any letter case, or when the record has it
// as a tag. An empty text matches every row that has a record, and a row without one never
// matches.
bool FilamentRow::matchesFilter(const QString& text) const
{
    if (!m_filament)
        return false;
    return m_filament->name.contains(text, Qt::CaseInsensitive)
        || m_filament->brand.contains(text, Qt::CaseInsensitive) || m_filament->hasTag(text);
}

// Emits the tag input's Return signal as if the key had been pressed, so that a tag typed but not
// yet entered reaches whatever listens to it.
void FilamentRow::commitPendingTags()
{
    if (m_editLayout && m_tagEditor)
        emit m_tagEditor->input()->returnPressed();
}

// Null in the library layout, and in an edit row until setFilament has bound a record; each new
// binding makes a new editor, so the pointer should not be kept.
TagEditWidget* FilamentRow::tagEditor() const
{
    return m_tagEditor.data();
}
