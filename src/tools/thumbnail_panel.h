// What the texture and frame panels share: the grid of 120 x 120 thumbnail tiles (cells of 130 in
// a 410-wide flow, black tiles, the selected one with a blue stroke of 3, the name at the bottom),
// and the look of the panels themselves.
#pragma once

#include <QImage>
#include <QScrollArea>
#include <QString>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;

namespace pictavo {

class ThumbnailTile;

class ThumbnailGrid : public QScrollArea {
    Q_OBJECT
public:
    // How a tile shows its picture: tiled at 1:1 from the top-left (textures) or the whole
    // picture fitted into the tile (frames).
    enum class Fill { Tiled, Fitted };
    ThumbnailGrid(Fill fill, QWidget* parent);

    struct Item {
        QString name;
        QImage picture;
    };
    // Rebuilds the tiles; nothing is selected afterwards. Items with an empty picture are left out.
    void setItems(const std::vector<Item>& items);
    int count() const { return int(tiles_.size()); }
    // Selects tile `index` (-1: none) and reports it through onSelected.
    void select(int index);
    // The first tile named `name`, case ignored, selected and scrolled to the top of the view;
    // false when there is none.
    bool selectByName(const QString& name);
    int selectedIndex() const { return selected_; }
    QString selectedName() const;
    QImage selectedPicture() const;
    ThumbnailTile* tile(int index) const { return tiles_[std::size_t(index)]; }

    std::function<void(int index)> onSelected;

private:
    Fill fill_;
    QWidget* flow_; // FlowLayoutTextures / FlowLayoutFrames
    std::vector<ThumbnailTile*> tiles_;
    std::vector<Item> items_;
    int selected_ = -1;
};

// One tile: black, 120 x 120, hand cursor; its picture, its name, and the stroke when selected.
class ThumbnailTile : public QWidget {
    Q_OBJECT
public:
    ThumbnailTile(const QString& name, const QImage& thumbnail, QWidget* parent);
    QString name() const { return name_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    std::function<void()> onClicked;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString name_;
    QImage thumbnail_;
    bool selected_ = false;
};

// The panels' common look: the dark rounded background, captions and buttons.
void paintPanelBackground(QWidget* panel);
QLabel* panelCaption(const QString& text, QWidget* parent);
QPushButton* panelButton(const char* objectName, const QString& text, QWidget* parent);

} // namespace pictavo
