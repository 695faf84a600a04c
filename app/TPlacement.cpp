// Alignment and anchors, applied on every resize of the container.
#include "app/TPlacement.h"

#include <algorithm>

#include <QEvent>
#include <QWidget>

// Recomputes child geometry from the design-time values whenever the container is resized. Anchor
// and Align record an item and place all items immediately; afterwards the event filter on the
// container calls Place again. Starting from the designed rectangles, not the current ones, keeps
// repeated resizes from drifting.
TPlacement::TPlacement(QWidget& container, QSize designed)
    : QObject(&container), FContainer(container), FDesigned(designed) {
  container.installEventFilter(this);
}

void TPlacement::Anchor(QWidget& child, QRect designed, unsigned anchors) {
  FItems.push_back({&child, designed, anchors, false, TAlign::alClient, 0});
  Place();
}

void TPlacement::Align(QWidget& child, TAlign align, int height) {
  FItems.push_back({&child, QRect(), 0, true, align, height});
  Place();
}

namespace {

// One axis: position and extent for the container's extent.
void Stretch(int designedPos, int designedExtent, bool nearAnchor, bool farAnchor, int delta, int& pos, int& extent) {
  // With position 342, extent 75 and delta 100, the far anchor alone gives 442 and 75, both
  // anchors give 342 and 175, and any other case leaves 342 and 75.
  pos = designedPos;
  extent = designedExtent;
  if (farAnchor && nearAnchor)
    extent = std::max(0, designedExtent + delta);
  else if (farAnchor)
    pos = designedPos + delta;
}

}  // namespace

void TPlacement::Place() {
  const QSize size = FContainer.size();
  int bottom = size.height();
  // Bottom items go first so that client items see the final bottom whatever the order of calls;
  // later ones stack above earlier ones. Height 199 less 41 leaves 158.
  for (const TItem& item : FItems)
    if (item.Aligned && item.Align == TAlign::alBottom) {
      bottom -= item.Height;
      item.Child->setGeometry(0, bottom, size.width(), item.Height);
    }
  for (const TItem& item : FItems) {
    if (item.Aligned) {
      if (item.Align == TAlign::alClient) item.Child->setGeometry(0, 0, size.width(), std::max(0, bottom));
      continue;
    }
    int x, w, y, h;
    Stretch(item.Designed.x(), item.Designed.width(), item.Anchors & akLeft, item.Anchors & akRight,
            size.width() - FDesigned.width(), x, w);
    Stretch(item.Designed.y(), item.Designed.height(), item.Anchors & akTop, item.Anchors & akBottom,
            size.height() - FDesigned.height(), y, h);
    item.Child->setGeometry(x, y, w, h);
  }
}

bool TPlacement::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &FContainer && event->type() == QEvent::Resize) Place();
  // False lets the container still handle its own resize.
  return false;
}
