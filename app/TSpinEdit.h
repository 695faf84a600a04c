// The spin edit: a text field for a whole number with up and down buttons, stepping within a range.
#pragma once

#include <optional>
#include <string>

#include <QAbstractSpinBox>

// The text is free (it may hold text that is not a whole number, such as 2024-1); only
// stepping and leaving the field look at it as a number. Typing is limited to digits,
// "+", "-", the decimal separator and control keys; Enter is refused; pasted text is kept.
class TSpinEdit : public QAbstractSpinBox {
  Q_OBJECT

 public:
  explicit TSpinEdit(QWidget* parent = nullptr);

  int MinValue() const { return FMinValue; }
  void SetMinValue(int value) { FMinValue = value; }
  int MaxValue() const { return FMaxValue; }
  void SetMaxValue(int value) { FMaxValue = value; }

  // The text as a whole number; the minimum when it is not one.
  int Value() const;
  // A text as the field's number: a whole number (an optional sign and decimal digits)
  // within the range; none for any other text.
  std::optional<int> ValueInRange(const std::string& text) const;
  // Shows the value, brought into the range.
  void SetValue(int value);

  // The text as UTF-8 bytes.
  std::string Text() const;
  void SetText(const std::string& text);

  // Up/Down buttons and keys: one step within the range.
  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& pos) const override;

 signals:
  // The text changed, by typing, pasting, stepping or the program.
  void Changed();

 protected:
  StepEnabled stepEnabled() const override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  int CheckValue(int value) const;
  bool IsValidChar(QChar c) const;

  int FMinValue = 0;
  int FMaxValue = 0;
};
