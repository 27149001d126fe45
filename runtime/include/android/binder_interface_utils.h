/*
 * Base classes of interface objects: shared self-ownership
 * (SharedRefBase), the common interface base with the binder class
 * callbacks of its local binders (ICInterface), the stub base of a local
 * service object (BnCInterface) and the proxy base that holds a binder
 * (BpCInterface).
 *
 * Header-only; uses the C API alone.
 */
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace ndk {

/*
 * Base of every object that is shared through std::shared_ptr and may be
 * reached from a binder. The object owns its own control block: ref() makes
 * the one owning shared pointer on its first call and every later shared
 * pointer comes from that one, so a raw `this` can always be turned back
 * into a shared owner.
 *
 * Objects are allocated with malloc and freed with free, so that memory
 * handed between this library and code built against another C++ runtime
 * always goes back to the allocator it came from. Make them with make<T>();
 * a plain `new` works too, but then ref() must be called before the object
 * ends.
 *
 * Destroying an object whose ref() was never called, or one that a shared
 * pointer of its own still reaches (it was also owned some other way), ends
 * the process: both are lifetime bugs of the caller.
 */
class SharedRefBase {
  public:
    SharedRefBase() {}
    virtual ~SharedRefBase() {
        // A once-flag still unused here means ref() was never called: nobody
        // could have been sharing the object.
        if (refOnce.load(std::memory_order_acquire) == kRefNotMade) {
            impl::assertionFailure("SharedRefBase: no ref created during lifetime");
        }
        if (weakThis.lock() != nullptr) {
            impl::assertionFailure(
                    "SharedRefBase: destructed but still able to lock weak_ptr. Is this "
                    "object double-owned?");
        }
    }

    SharedRefBase(const SharedRefBase&) = delete;
    SharedRefBase& operator=(const SharedRefBase&) = delete;

    /* A shared pointer to this object; empty once the object is being
     * destroyed, and empty when the first one cannot be made for want of
     * memory (a later call tries again). Never throws. May be called from any
     * thread. */
    std::shared_ptr<SharedRefBase> ref() {
        // A hand-made once-flag: std::call_once costs more than a whole
        // transaction here, and every new proxy takes this path.
        int state = refOnce.load(std::memory_order_acquire);
        while (state != kRefMade) {
            if (state == kRefMaking) {
                // Another thread is making the first owner; it takes no
                // longer than one allocation.
                std::this_thread::yield();
                state = refOnce.load(std::memory_order_acquire);
                continue;
            }
            if (refOnce.compare_exchange_weak(state, kRefMaking, std::memory_order_acq_rel)) {
                std::shared_ptr<SharedRefBase> self = makeFirstOwner();
                if (self == nullptr) {
                    refOnce.store(kRefFailed, std::memory_order_release);
                    return nullptr;
                }
                weakThis = self;
                refOnce.store(kRefMade, std::memory_order_release);
                return self;
            }
        }
        return weakThis.lock();
    }

    std::shared_ptr<const SharedRefBase> ref() const {
        return const_cast<SharedRefBase*>(this)->ref();
    }

    /* ref() cast to the caller's class, which must be this object's class
     * or one of its bases. */
    template <typename Child>
    std::shared_ptr<Child> ref() {
        return std::static_pointer_cast<Child>(ref());
    }

    template <typename Child>
    std::shared_ptr<const Child> ref() const {
        return std::static_pointer_cast<const Child>(ref());
    }

    /* A new object and its first shared pointer; empty when memory is
     * exhausted. */
    template <typename T, typename... Args>
    static std::shared_ptr<T> make(Args&&... args) {
        T* object = new T(std::forward<Args>(args)...);
        if (object == nullptr) return nullptr;
        std::shared_ptr<T> owner = object->template ref<T>();
        // Nobody else can own it yet: without its first owner it goes.
        if (owner == nullptr) delete object;
        return owner;
    }

    /* Non-throwing: a failed allocation gives null, and `new` then runs no
     * constructor. */
    static void* operator new(std::size_t size) noexcept { return std::malloc(size); }
    static void operator delete(void* object) { std::free(object); }
    static void* operator new[](std::size_t) = delete;
    static void operator delete[](void*) = delete;
    /* Placement new stays available for objects whose memory the caller
     * manages itself. */
    static void* operator new(std::size_t, void* place) noexcept { return place; }

  private:
    // The once-flag of the first ref(): one int, as wide as std::once_flag,
    // so the layout of every derived class stays the same. kRefFailed: ref()
    // was called, but its owner could not be made.
    enum : int { kRefNotMade = 0, kRefMaking = 1, kRefMade = 2, kRefFailed = 3 };

    friend class ICInterface;
    // True once ref() has made the first owner (which may be gone since).
    bool hasFirstOwner() const { return refOnce.load(std::memory_order_acquire) == kRefMade; }

    // The deleter of the first owner: destroys through the virtual
    // destructor and frees through the class's operator delete. A
    // std::shared_ptr whose control block cannot be allocated hands its
    // pointer to the deleter before it throws; the object is still being
    // made then, owned by nobody, and is left alone.
    struct FirstOwnerDeleter {
        void operator()(SharedRefBase* object) const {
            if (object->refOnce.load(std::memory_order_acquire) == kRefMaking) return;
            delete object;
        }
    };

    std::shared_ptr<SharedRefBase> makeFirstOwner() {
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
        try {
            return std::shared_ptr<SharedRefBase>(this, FirstOwnerDeleter());
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
#else
        return std::shared_ptr<SharedRefBase>(this, FirstOwnerDeleter());
#endif
    }

    std::atomic<int> refOnce{kRefNotMade};
    std::weak_ptr<SharedRefBase> weakThis;
};

/*
 * Base of every interface: a local object (a stub, BnCInterface) or a proxy
 * for an object behind a binder (BpCInterface).
 */
class ICInterface : public SharedRefBase {
  public:
    ICInterface() {}
    virtual ~ICInterface() {}

    /* A strong reference to the binder that stands for this object; a
     * local object may make its binder on first demand. */
    virtual SpAIBinder asBinder() = 0;

    /* Whether calls go to an object behind a binder of another process. */
    virtual bool isRemote() = 0;

    /* Writes a description of the object to `fd`. The base writes nothing
     * and answers STATUS_OK. */
    virtual binder_status_t dump(int /*fd*/, const char** /*args*/, uint32_t /*numArgs*/) {
        return STATUS_OK;
    }

    /* Runs a shell command on the object. The base does nothing and answers
     * STATUS_OK. */
    virtual binder_status_t handleShellCommand(int /*in*/, int /*out*/, int /*err*/,
                                               const char** /*argv*/, uint32_t /*argc*/) {
        return STATUS_OK;
    }

    /* The user data of every local binder whose class uses the callbacks
     * below: one shared pointer to the local object, so the binder keeps the
     * object alive for as long as the binder lives. */
    class ICInterfaceData {
      public:
        std::shared_ptr<ICInterface> interface;

        /* `args` is the ICInterface* given to AIBinder_new. Answers a new
         * record holding the object's shared pointer, or null when memory is
         * exhausted; the record holds none when the object is being
         * destroyed or its first shared pointer cannot be made. Never
         * throws: the runtime calls it where nothing may. */
        static void* onCreate(void* args) {
            // The record comes first: taking the first reference and then
            // dropping it on a failed allocation would destroy the object.
            ICInterfaceData* data = new (std::nothrow) ICInterfaceData();
            if (data == nullptr) return nullptr;
            ICInterface* object = static_cast<ICInterface*>(args);
            data->interface = object->ref<ICInterface>();
            if (data->interface == nullptr) {
                // Empty with a first owner made: the object is being
                // destroyed, or another thread made the owner just after
                // this one failed (asked once more). Without one, memory for
                // it is exhausted, and so there is no record either.
                if (!object->hasFirstOwner()) {
                    delete data;
                    return nullptr;
                }
                data->interface = object->ref<ICInterface>();
            }
            return data;
        }

        /* Drops the record's reference and frees the record; accepts null. */
        static void onDestroy(void* userData) { delete static_cast<ICInterfaceData*>(userData); }

        /* Forward to the object's dump and handleShellCommand, holding a
         * shared pointer to it for the call. STATUS_DEAD_OBJECT when the
         * binder is null, has no user data or its record holds no object. */
        static binder_status_t onDump(AIBinder* binder, int fd, const char** args,
                                      uint32_t numArgs) {
            std::shared_ptr<ICInterface> object = asInterface(binder);
            if (object == nullptr) return STATUS_DEAD_OBJECT;
            return object->dump(fd, args, numArgs);
        }

        static binder_status_t handleShellCommand(AIBinder* binder, int in, int out, int err,
                                                  const char** argv, uint32_t argc) {
            std::shared_ptr<ICInterface> object = asInterface(binder);
            if (object == nullptr) return STATUS_DEAD_OBJECT;
            return object->handleShellCommand(in, out, err, argv, argc);
        }
    };

    /* The local object behind `binder` when its user data is an
     * ICInterfaceData; empty for null, for a remote binder and for a record
     * holding no object. The caller vouches that the binder's class uses the
     * callbacks above (AIBinder_associateClass). */
    static std::shared_ptr<ICInterface> asInterface(AIBinder* binder) {
        if (binder == nullptr) return nullptr;
        void* userData = AIBinder_getUserData(binder);
        if (userData == nullptr) return nullptr;
        return static_cast<ICInterfaceData*>(userData)->interface;
    }

    /* Defines a binder class for `interfaceDescriptor` whose local binders
     * carry an ICInterfaceData and reach the object's dump and
     * handleShellCommand. Null when the definition fails. */
    static AIBinder_Class* defineClass(const char* interfaceDescriptor,
                                       AIBinder_Class_onTransact onTransact) {
        AIBinder_Class* clazz =
                AIBinder_Class_define(interfaceDescriptor, ICInterfaceData::onCreate,
                                      ICInterfaceData::onDestroy, onTransact);
        if (clazz == nullptr) return nullptr;
        AIBinder_Class_setOnDump(clazz, ICInterfaceData::onDump);
        AIBinder_Class_setHandleShellCommand(clazz, ICInterfaceData::handleShellCommand);
        return clazz;
    }
};

/*
 * Stub base of a local service object of INTERFACE. The object has at most
 * one live binder at a time: asBinder makes it on first demand through
 * createBinder and remembers it weakly, so the binder ends once nobody holds
 * it, and the next asBinder makes a new one.
 */
template <typename INTERFACE>
class BnCInterface : public INTERFACE {
  public:
    BnCInterface() {}
    virtual ~BnCInterface() { AIBinder_Weak_delete(cachedBinder); }

    /* The live binder of this object, or a new one made by createBinder.
     * Concurrent first calls get the same binder, made once. Empty, caching
     * nothing, when createBinder gives none or memory for the cache's weak
     * reference is exhausted. (An object made with a plain new and never
     * ref()ed before is owned by its binder alone: when that binder has to
     * be given up, the object ends with it.) */
    SpAIBinder asBinder() override;

    bool isRemote() override { return false; }

  protected:
    /* Makes a new local binder for this object, with one strong reference
     * for the caller. Runs under the lock of asBinder: it must not call
     * asBinder on the same object. */
    virtual SpAIBinder createBinder() = 0;

  private:
    std::mutex binderLock;
    // Owned weak reference to the binder that asBinder made last; null until
    // the first asBinder.
    AIBinder_Weak* cachedBinder = nullptr;
};

template <typename INTERFACE>
SpAIBinder BnCInterface<INTERFACE>::asBinder() {
    // Declared before the lock, so released after it: the binder may hold
    // the only owner of this object.
    SpAIBinder uncached;
    std::lock_guard<std::mutex> lock(binderLock);
    SpAIBinder binder;
    if (cachedBinder != nullptr) {
        binder.set(AIBinder_Weak_promote(cachedBinder));
        if (binder.get() != nullptr) return binder;
    }
    binder = createBinder();
    // Nothing made: the cache names no live binder and stays as it is.
    if (binder.get() == nullptr) return binder;
    // The new weak reference exists before the old one goes, so the cache
    // never passes through a state where it could name a freed binder.
    AIBinder_Weak* fresh = AIBinder_Weak_new(binder.get());
    if (fresh == nullptr) {
        // A binder the cache cannot name would let the next call make a
        // second live binder for this object: it is given up instead.
        uncached = std::move(binder);
        return SpAIBinder();
    }
    AIBinder_Weak_delete(cachedBinder);
    cachedBinder = fresh;
    return binder;
}

/*
 * Proxy base of INTERFACE: holds one strong reference to the binder that
 * calls go to, fixed at construction.
 */
template <typename INTERFACE>
class BpCInterface : public INTERFACE {
  public:
    /* Takes a strong reference of its own; the caller keeps its own. */
    explicit BpCInterface(const SpAIBinder& binder) : heldBinder(binder) {}
    virtual ~BpCInterface() {}

    /* A new strong reference to the held binder. */
    SpAIBinder asBinder() override { return heldBinder; }

    bool isRemote() override { return AIBinder_isRemote(heldBinder.get()); }

    /* AIBinder_dump on the held binder, its result unchanged. */
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
        SpAIBinder binder = heldBinder;
        return AIBinder_dump(binder.get(), fd, args, numArgs);
    }

  private:
    SpAIBinder heldBinder;
};

}  // namespace ndk
