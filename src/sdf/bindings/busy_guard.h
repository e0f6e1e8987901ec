#pragma once

#include <stdexcept>
#include <string>

namespace sdf::bindings {

// Holds a Python iterator's "in use" flag for one step. The flag is read and
// set with the GIL held, but a step may release the GIL, so a second thread
// stepping the same iterator meanwhile is refused with "<what> is already in
// use by another thread" instead of sharing its cursor.
class BusyGuard {
 public:
  BusyGuard(bool& busy, const char* what) : busy_(busy) {
    if (busy_) throw std::runtime_error(std::string(what) + " is already in use by another thread");
    busy_ = true;
  }
  ~BusyGuard() { busy_ = false; }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  bool& busy_;
};

}  // namespace sdf::bindings
