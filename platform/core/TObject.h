// The root of every object that can be the Sender of an event, and the plain notification.
#pragma once

#include <functional>

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
