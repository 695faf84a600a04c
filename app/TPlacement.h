// Placement of a container's children as designed: alignment to an edge, and anchors that keep
// the designed distances to the container's edges when it is resized.
#pragma once

#include <vector>

#include <QObject>
#include <QRect>
#include <QSize>

class QWidget;

enum TAnchorKind : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
enum class TAlign { alBottom, alClient };

class TPlacement : public QObject {
  Q_OBJECT

 public:
  // designed: the container's client size at design time.
  TPlacement(QWidget& container, QSize designed);

  // The child at its designed rectangle; on resize an edge anchored on both sides
  // grows with the container, one anchored only right (bottom) moves with it.
  void Anchor(QWidget& child, QRect designed, unsigned anchors);
  // alBottom: full width at the bottom, with the given height. alClient: what the
  // bottom-aligned children leave.
  void Align(QWidget& child, TAlign align, int height = 0);

  // Places every child for the container's current size.
  void Place();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TItem {
    QWidget* Child;
    QRect Designed;
    unsigned Anchors;
    bool Aligned;
    TAlign Align;
    int Height;
  };
  QWidget& FContainer;
  QSize FDesigned;
  std::vector<TItem> FItems;
};
