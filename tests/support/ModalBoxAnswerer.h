// The answerer of real modal message boxes, for the window tests, the fault tests' child and
// the window benchmark: each box is found while it is up and handed, once, to a handler that
// answers it as the operator would.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace fixture {

// Looks for the active modal message box every intervalMs while it lives and hands each new
// box to the handler once. The handler answers it (ClickButton, a key, close); a box it leaves
// up is rejected, so that the program goes on. Of the answerers alive at a time only the
// newest answers: one left alive by an earlier step never takes a later step's box.
class ModalBoxAnswerer : public QObject {
 public:
  using Handler = std::function<void(QMessageBox&)>;

  explicit ModalBoxAnswerer(Handler handler, int intervalMs = 10) : FHandler(std::move(handler)) {
    Living().push_back(this);
    connect(&FTimer, &QTimer::timeout, this, [this] { Poll(); });
    FTimer.start(intervalMs);
  }
  ~ModalBoxAnswerer() override { std::erase(Living(), this); }
  ModalBoxAnswerer(const ModalBoxAnswerer&) = delete;
  ModalBoxAnswerer& operator=(const ModalBoxAnswerer&) = delete;

  // Clicks the box's button with this text; false when it has none.
  static bool ClickButton(QMessageBox& box, const QString& text) {
    for (QAbstractButton* b : box.buttons())
      if (b->text() == text) {
        b->click();
        return true;
      }
    return false;
  }

 private:
  static std::vector<ModalBoxAnswerer*>& Living() {
    static std::vector<ModalBoxAnswerer*> living;
    return living;
  }

  void Poll() {
    if (Living().back() != this) return;
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box == FLast) return;
    FLast = box;
    FHandler(*box);
    if (FLast && FLast->isVisible()) FLast->reject();
  }

  Handler FHandler;
  QTimer FTimer;
  QPointer<QMessageBox> FLast;  // null again once that box is gone
};

}  // namespace fixture
