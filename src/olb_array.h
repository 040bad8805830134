// A growing array of plain values on the C heap, for the module's own
// scratch data.  Unlike std::vector it throws nothing and instantiates
// nothing that the module would export: a failed allocation leaves the
// array as it was and is reported by the return value.
#ifndef OLB_ARRAY_H
#define OLB_ARRAY_H

#include <stddef.h>
#include <stdlib.h>

namespace olb_internal {

template <typename T>
class array {
 public:
  array() = default;
  array(const array &) = delete;
  array &operator=(const array &) = delete;
  ~array() { free(data_); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T *data() { return data_; }
  const T *data() const { return data_; }
  T &operator[](size_t i) { return data_[i]; }
  const T &operator[](size_t i) const { return data_[i]; }

  bool reserve(size_t n) {
    if (n <= capacity_) return true;
    if (n > static_cast<size_t>(-1) / sizeof(T)) return false;
    T *grown = static_cast<T *>(realloc(data_, n * sizeof(T)));
    if (!grown) return false;
    data_ = grown;
    capacity_ = n;
    return true;
  }

  bool push_back(const T &value) {
    if (size_ == capacity_ && !reserve(capacity_ < 16 ? 16 : 2 * capacity_)) return false;
    data_[size_++] = value;
    return true;
  }

  // N copies of VALUE, and nothing else.
  bool assign(size_t n, const T &value) {
    if (!reserve(n)) return false;
    for (size_t i = 0; i < n; ++i) data_[i] = value;
    size_ = n;
    return true;
  }

  void clear() { size_ = 0; }

 private:
  T *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace olb_internal

#endif  // OLB_ARRAY_H
