// Services: reference-counted objects found through lists of static factories.
//
// Every module (the player and each loaded component) has its own list of factories, built by
// static objects while the module loads. A component reads the host's list through the
// foobar2000_api pointer it was given; the host reads a component's list through its client.
#pragma once

#include <atomic>
#include <utility>

#include "sdk/guid.h"

class service_base {
 public:
  virtual int service_add_ref() noexcept = 0;
  virtual int service_release() noexcept = 0;

 protected:
  // Objects die through service_release only.
  ~service_base() = default;
};

template <typename T>
class service_ptr_t {
 public:
  service_ptr_t() = default;
  service_ptr_t(T* p) : p_(p) {  // NOLINT: implicit on purpose, like a raw pointer
    if (p_) p_->service_add_ref();
  }
  service_ptr_t(const service_ptr_t& other) : service_ptr_t(other.p_) {}
  service_ptr_t(service_ptr_t&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <typename U>
  service_ptr_t(const service_ptr_t<U>& other) : service_ptr_t(other.get_ptr()) {}
  ~service_ptr_t() { release(); }

  service_ptr_t& operator=(const service_ptr_t& other) {
    service_ptr_t copy(other);
    std::swap(p_, copy.p_);
    return *this;
  }
  service_ptr_t& operator=(service_ptr_t&& other) noexcept {
    if (this != &other) {
      release();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }

  void release() {
    if (p_) std::exchange(p_, nullptr)->service_release();
  }
  T* get_ptr() const { return p_; }
  bool is_valid() const { return p_ != nullptr; }
  bool is_empty() const { return p_ == nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }

 private:
  T* p_ = nullptr;
};

// A heap object that deletes itself when the last reference goes.
template <typename T>
class service_impl_t final : public T {
 public:
  template <typename... Args>
  explicit service_impl_t(Args&&... args) : T(std::forward<Args>(args)...) {}
  int service_add_ref() noexcept override { return ++count_; }
  int service_release() noexcept override {
    int left = --count_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<int> count_{0};
};

// A static object: reference counting does nothing.
template <typename T>
class service_impl_single_t final : public T {
 public:
  template <typename... Args>
  explicit service_impl_single_t(Args&&... args) : T(std::forward<Args>(args)...) {}
  int service_add_ref() noexcept override { return 1; }
  int service_release() noexcept override { return 1; }
};

template <typename T, typename... Args>
service_ptr_t<T> fb2k_service_new(Args&&... args) {
  return service_ptr_t<T>(new service_impl_t<T>(std::forward<Args>(args)...));
}

class service_factory_base {
 public:
  service_factory_base(const service_factory_base&) = delete;
  service_factory_base& operator=(const service_factory_base&) = delete;

  const GUID& get_class_guid() const { return guid_; }
  service_factory_base* get_next() const { return next_; }
  // A reference to the service object, seen through its entry-point interface.
  virtual void instance_create(service_ptr_t<service_base>& out) = 0;

  // Head of this module's list.
  static service_factory_base* list_head();

 protected:
  explicit service_factory_base(const GUID& guid);
  ~service_factory_base();

 private:
  GUID guid_;
  service_factory_base* next_;
};

// One static instance of T, registered under T::class_guid (T's entry-point interface).
template <typename T>
class service_factory_single_t final : public service_factory_base {
 public:
  template <typename... Args>
  explicit service_factory_single_t(Args&&... args)
      : service_factory_base(T::class_guid), instance_(std::forward<Args>(args)...) {}
  void instance_create(service_ptr_t<service_base>& out) override {
    out = service_ptr_t<service_base>(static_cast<service_base*>(&instance_));
  }
  T& get_static_instance() { return instance_; }

 private:
  service_impl_single_t<T> instance_;
};

class foobar2000_api;
// The host's interface as handed to this module, or none (the host itself, or a test).
foobar2000_api* fb2k_host_api();
void fb2k_set_host_api(foobar2000_api* api);

service_factory_base* fb2k_host_service_list();

// Walks the host's list, then this module's own list, calling visit for each factory of guid
// until it returns false.
template <typename Visit>
void service_enum_factories(const GUID& guid, Visit visit) {
  service_factory_base* host = fb2k_host_service_list();
  service_factory_base* own = service_factory_base::list_head();
  for (service_factory_base* list : {host, host == own ? nullptr : own}) {
    for (auto* f = list; f; f = f->get_next()) {
      if (f->get_class_guid() == guid && !visit(f)) return;
    }
  }
}

// The first service of T's interface, or an empty pointer.
template <typename T>
service_ptr_t<T> service_find_first() {
  service_ptr_t<T> result;
  service_enum_factories(T::class_guid, [&](service_factory_base* f) {
    service_ptr_t<service_base> any;
    f->instance_create(any);
    result = service_ptr_t<T>(static_cast<T*>(any.get_ptr()));
    return false;
  });
  return result;
}

// Every service of T's interface, host's first.
template <typename T, typename Visit>
void service_enum_all(Visit visit) {
  service_enum_factories(T::class_guid, [&](service_factory_base* f) {
    service_ptr_t<service_base> any;
    f->instance_create(any);
    return visit(service_ptr_t<T>(static_cast<T*>(any.get_ptr())));
  });
}
