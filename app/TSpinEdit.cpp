// The spin edit's stepping, key filter and range check on leaving.
#include "app/TSpinEdit.h"

#include <algorithm>
#include <cstdint>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>

#include "app/TApplication.h"
#include "platform/core/SysUtils.h"

// Holds free text in a line edit and reads it as a number only on demand. Stepping takes Value,
// adds the steps, clamps the sum and writes it back through SetValue, while keyPressEvent filters
// typed characters before the base class sees them. Text changes from any source are passed on as
// Changed. The range is 0 to 0 until the owner sets it.
TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setAccelerated(false);
  connect(lineEdit(), &QLineEdit::textChanged, this, &TSpinEdit::Changed);
  SetValue(0);
}

int TSpinEdit::Value() const {
  try {
    return StrToInt(Text());
  } catch (const EConvertError&) {
    return FMinValue;
  }
}

std::optional<int> TSpinEdit::ValueInRange(const std::string& text) const {
  int value = 0;
  try {
    value = StrToInt(text);
  } catch (const EConvertError&) {
    return std::nullopt;
  }
  // Unlike Value, this neither substitutes the minimum nor clamps, so a caller can tell a bad text
  // from a real bound.
  if (value < FMinValue || value > FMaxValue) return std::nullopt;
  return value;
}

void TSpinEdit::SetValue(int value) { lineEdit()->setText(QString::number(CheckValue(value))); }

std::string TSpinEdit::Text() const { return lineEdit()->text().toStdString(); }

void TSpinEdit::SetText(const std::string& text) {
  lineEdit()->setText(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

int TSpinEdit::CheckValue(int value) const {
  if (value < FMinValue) return FMinValue;
  if (value > FMaxValue) return FMaxValue;
  return value;
}

void TSpinEdit::stepBy(int steps) {
  if (isReadOnly()) {
    QApplication::beep();
    return;
  }
  // Summed in 64 bits, as int could overflow before the clamp. With a range of 0 to 2024, one step
  // up from 2024 stays at 2024.
  const int64_t next = int64_t(Value()) + steps;
  SetValue(int(std::clamp<int64_t>(next, FMinValue, FMaxValue)));
  selectAll();
}

// Accepting everything keeps the base class from rejecting free text.
QValidator::State TSpinEdit::validate(QString&, int&) const { return QValidator::Acceptable; }

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const {
  return isReadOnly() ? StepNone : (StepUpEnabled | StepDownEnabled);
}

bool TSpinEdit::IsValidChar(QChar c) const {
  // Tested before the control keys, which would let both through as codes below 32.
  if (c == u'\r' || c == u'\n') return false;
  if (c.unicode() < 32 || c.unicode() == 127) return true;  // control keys
  if (c.isDigit() && c.unicode() < 128) return true;
  return c == u'+' || c == u'-' || QLocale().decimalPoint() == QString(c);
}

void TSpinEdit::keyPressEvent(QKeyEvent* event) {
  try {
    switch (event->key()) {
      case Qt::Key_Up:
      case Qt::Key_Down:
        stepBy(event->key() == Qt::Key_Up ? 1 : -1);
        event->accept();
        return;
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
        // Swallowed here, since the base class would step by ten.
        event->accept();
        return;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        QApplication::beep();
        event->accept();
        return;
      default:
        break;
    }
    // Alt or Meta with a character is a shortcut; one that nothing took (its action disabled,
    // or no such shortcut) must not type its letter into the field.
    if ((event->modifiers() & (Qt::AltModifier | Qt::MetaModifier)) && !event->text().isEmpty() &&
        event->text().front().isPrint()) {
      event->ignore();
      return;
    }
    // With Ctrl held the key is a shortcut (Ctrl+V pastes), not typing.
    const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // An empty text skips the filter, so Ctrl shortcuts reach the base class.
    const QString text = shortcut ? QString() : event->text();
    for (QChar c : text)
      if (!IsValidChar(c)) {
        QApplication::beep();
        event->accept();
        return;
      }
    QAbstractSpinBox::keyPressEvent(event);
  } catch (const std::exception& e) {
    TApplication::ShowException(e);
  }
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
  try {
    // With a maximum of 2024, 2030 becomes 2024 on leaving. Text that is no number reads as the
    // minimum, passes the check and stays as typed.
    if (CheckValue(Value()) != Value()) SetValue(Value());
  } catch (const std::exception& e) {
    TApplication::ShowException(e);
  }
  QAbstractSpinBox::focusOutEvent(event);
}

// Ignored so that the wheel goes to the parent and does not change the number.
void TSpinEdit::wheelEvent(QWheelEvent* event) { event->ignore(); }
