#pragma once
// Accessors behind tied and extended property values.
//
// A tied node does not hold its value: it owns a small accessor object that reads and writes
// a variable, a pair of functions or a pair of member functions somewhere else. An extended
// node (a vector value) owns a container accessor that holds the value itself. The node owns
// a clone of the accessor it was given, so callers may build accessors as temporaries; the
// variable or object behind an accessor is never owned by it.
//
// Accessors are called on the thread that reads or writes the node (the main thread); they
// lock nothing.

#include "keelson/props/props_types.hpp"

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

#include <istream>
#include <memory>
#include <ostream>
#include <string>

/// Base of every accessor.
class KSRaw
{
public:
    virtual KSPropertyTypes::Type getType() const = 0;
    virtual ~KSRaw() = default;
    virtual std::unique_ptr<KSRaw> clone() const = 0;
};

/// Maps a value type onto its type code; `IsScalar` is 1 for the built-in types, 0 for the
/// extended (vector) types.
template <typename T>
struct KSPropertyTraits;

template <> struct KSPropertyTraits<bool>        { static constexpr KSPropertyTypes::Type type = KSPropertyTypes::BOOL;   static constexpr int IsScalar = 1; };
template <> struct KSPropertyTraits<int>         { static constexpr KSPropertyTypes::Type type = KSPropertyTypes::INT;    static constexpr int IsScalar = 1; };
template <> struct KSPropertyTraits<int64_t>     { static constexpr KSPropertyTypes::Type type = KSPropertyTypes::LONG;   static constexpr int IsScalar = 1; };
template <> struct KSPropertyTraits<float>       { static constexpr KSPropertyTypes::Type type = KSPropertyTypes::FLOAT;  static constexpr int IsScalar = 1; };
template <> struct KSPropertyTraits<double>      { static constexpr KSPropertyTypes::Type type = KSPropertyTypes::DOUBLE; static constexpr int IsScalar = 1; };
template <> struct KSPropertyTraits<const char*> { static constexpr KSPropertyTypes::Type type = KSPropertyTypes::STRING; static constexpr int IsScalar = 1; };
template <> struct KSPropertyTraits<KSVec3<double>> { static constexpr KSPropertyTypes::Type type = KSPropertyTypes::VEC3D; static constexpr int IsScalar = 0; };
template <> struct KSPropertyTraits<KSVec4<double>> { static constexpr KSPropertyTypes::Type type = KSPropertyTypes::VEC4D; static constexpr int IsScalar = 0; };

/// The default a getter gives when there is nothing to read.
template <typename T>
inline T ksPropertyDefault()
{
    if constexpr (std::is_same_v<T, const char*>)
        return "";
    else
        return T();
}

/// Base of the extended accessors: they can copy their value into a container of their own
/// and render it to or parse it from text.
class KSRawExtended : public KSRaw
{
public:
    virtual std::unique_ptr<KSRawExtended> makeContainer() const = 0;
    virtual std::ostream& printOn(std::ostream& stream) const = 0;
    virtual std::istream& readFrom(std::istream& stream) = 0;
};

template <typename T, int IsScalar = KSPropertyTraits<T>::IsScalar>
class KSRawBase;

template <typename T>
class KSRawBase<T, 1> : public KSRaw
{
public:
    KSPropertyTypes::Type getType() const override { return KSPropertyTraits<T>::type; }
};

template <typename T>
class KSRawBase<T, 0> : public KSRawExtended
{
public:
    KSPropertyTypes::Type getType() const override { return KSPropertyTraits<T>::type; }
    std::unique_ptr<KSRawExtended> makeContainer() const override;
    std::ostream& printOn(std::ostream& stream) const override
    {
        const T value = getValue();
        for (int i = 0; i < KSVectorTraits<T>::size; ++i)
            stream << (i ? " " : "") << value[i];
        return stream;
    }
    std::istream& readFrom(std::istream& stream) override
    {
        setValue(KSVectorTraits<T>::read(stream));
        return stream;
    }
    virtual T getValue() const = 0;
    virtual bool setValue(T value) = 0;
};

/// `value` limited to [lo, hi]; a floating value that is not finite (NaN, infinity) gives
/// `neutral`; a flag is taken as it is.
template <typename T>
constexpr T ksLimit(T value, T lo, T hi, T neutral)
{
    if constexpr (std::is_same_v<T, bool>) {
        (void)lo, (void)hi, (void)neutral;
        return value;
    } else {
        if constexpr (std::is_floating_point_v<T>) {
            if (!std::isfinite(value))
                return neutral;
        } else {
            (void)neutral;
        }
        return value < lo ? lo : (value > hi ? hi : value);
    }
}

/// What a read of a direct accessor is: a variable, for the floating types times a fixed
/// factor (a unit conversion). The node reads it inline, without calling the accessor. A
/// bounded accessor also stores into that variable, limited as ksLimit does, and the node
/// stores inline as well.
template <typename T, bool = std::is_arithmetic_v<T>>
class KSRawDirect
{
};

template <typename T>
class KSRawDirect<T, true>
{
public:
    /// The variable a read takes, or null when a read must call getValue.
    const T* directSource() const { return _source; }
    /// The value a read gives: the variable (times the factor); only for a direct accessor.
    T readDirect() const
    {
        if constexpr (std::is_floating_point_v<T>)
            return *_source * _scale;
        else
            return *_source;
    }
    /// The factor of a direct read (1 for the other types).
    T directScale() const
    {
        if constexpr (std::is_floating_point_v<T>)
            return _scale;
        else
            return T(1);
    }
    /// The variable a store writes in place, or null when a store must call setValue.
    T* boundedTarget() const { return _target; }
    /// Stores the value limited to the bounds; only for a bounded accessor.
    void storeBounded(T value) const { *_target = ksLimit(value, _lo, _hi, _neutral); }

protected:
    /// Makes reads take `*source` (times `scale` for the floating types). The accessor's
    /// getValue must give the same value, since the node calls one or the other.
    void setDirect(const T* source, T scale = T(1))
    {
        _source = source;
        if constexpr (std::is_floating_point_v<T>)
            _scale = scale;
        else
            (void)scale;
    }

    /// Makes reads take `*variable` and stores write it, limited to [lo, hi] (`neutral` for a
    /// floating value that is not finite).
    void setBounded(T* variable, T lo, T hi, T neutral)
    {
        setDirect(variable);
        _target = variable;
        _lo = lo;
        _hi = hi;
        _neutral = neutral;
    }

private:
    const T* _source = nullptr;
    std::conditional_t<std::is_floating_point_v<T>, T, char> _scale{1};
    T* _target = nullptr;
    T _lo{}, _hi{}, _neutral{};
};

/// A typed accessor: every tie goes through one of these. For the vector types the two
/// operations restate those of KSRawBase<T, 0>. An accessor of a built-in type whose read
/// is a plain variable (see KSRawDirect) is read by the node inline, with no call.
template <typename T>
class KSRawValue : public KSRawBase<T>, public KSRawDirect<T>
{
public:
    virtual T getValue() const = 0;
    /// True when the value was taken.
    virtual bool setValue(T value) = 0;
};

/// Reads and writes a variable.
template <typename T>
class KSRawValuePointer : public KSRawValue<T>
{
public:
    explicit KSRawValuePointer(T* ptr) : _ptr(ptr)
    {
        if constexpr (std::is_arithmetic_v<T>)
            this->setDirect(ptr);
    }
    T getValue() const override { return *_ptr; }
    bool setValue(T value) override
    {
        *_ptr = value;
        return true;
    }
    std::unique_ptr<KSRaw> clone() const override { return std::make_unique<KSRawValuePointer>(_ptr); }

private:
    T* _ptr;
};

/// A getter and a setter function, each possibly absent.
template <typename T>
class KSRawValueFunctions : public KSRawValue<T>
{
public:
    using getter_t = T (*)();
    using setter_t = void (*)(T);
    explicit KSRawValueFunctions(getter_t getter = nullptr, setter_t setter = nullptr)
        : _getter(getter), _setter(setter)
    {
    }
    T getValue() const override { return _getter ? _getter() : ksPropertyDefault<T>(); }
    bool setValue(T value) override
    {
        if (!_setter)
            return false;
        _setter(value);
        return true;
    }
    std::unique_ptr<KSRaw> clone() const override { return std::make_unique<KSRawValueFunctions>(_getter, _setter); }

private:
    getter_t _getter;
    setter_t _setter;
};

/// A member getter and setter of an object, each possibly absent.
template <typename C, typename T>
class KSRawValueMethods : public KSRawValue<T>
{
public:
    using getter_t = T (C::*)() const;
    using setter_t = void (C::*)(T);
    KSRawValueMethods(C& obj, getter_t getter = nullptr, setter_t setter = nullptr)
        : _obj(obj), _getter(getter), _setter(setter)
    {
    }
    T getValue() const override { return _getter ? (_obj.*_getter)() : ksPropertyDefault<T>(); }
    bool setValue(T value) override
    {
        if (!_setter)
            return false;
        (_obj.*_setter)(value);
        return true;
    }
    std::unique_ptr<KSRaw> clone() const override { return std::make_unique<KSRawValueMethods>(_obj, _getter, _setter); }

private:
    C& _obj;
    getter_t _getter;
    setter_t _setter;
};

/// A member getter and setter taking an index in front of the value.
template <typename C, typename T>
class KSRawValueMethodsIndexed : public KSRawValue<T>
{
public:
    using getter_t = T (C::*)(int) const;
    using setter_t = void (C::*)(int, T);
    KSRawValueMethodsIndexed(C& obj, int index, getter_t getter = nullptr, setter_t setter = nullptr)
        : _obj(obj), _index(index), _getter(getter), _setter(setter)
    {
    }
    T getValue() const override { return _getter ? (_obj.*_getter)(_index) : ksPropertyDefault<T>(); }
    bool setValue(T value) override
    {
        if (!_setter)
            return false;
        (_obj.*_setter)(_index, value);
        return true;
    }
    std::unique_ptr<KSRaw> clone() const override { return std::make_unique<KSRawValueMethodsIndexed>(_obj, _index, _getter, _setter); }

private:
    C& _obj;
    int _index;
    getter_t _getter;
    setter_t _setter;
};

/// Reads a variable in place (times `scale` for the floating types) and writes through a
/// function object, such as a lambda calling the owner's setter: the setter may limit or
/// refuse the value (a `bool` result), or act on other state, while reads never call out.
/// The function object is copied with the accessor; the variable is not owned.
template <typename T, typename Write>
class KSRawValueReadDirect : public KSRawValue<T>
{
public:
    static_assert(std::is_arithmetic_v<T>, "only built-in types are read in place");
    KSRawValueReadDirect(const T* source, Write write, T scale = T(1)) : _write(std::move(write))
    {
        this->setDirect(source, scale);
    }
    T getValue() const override { return this->readDirect(); }
    bool setValue(T value) override
    {
        if constexpr (std::is_same_v<std::invoke_result_t<Write&, T>, bool>) {
            return _write(value);
        } else {
            _write(value);
            return true;
        }
    }
    std::unique_ptr<KSRaw> clone() const override
    {
        return std::make_unique<KSRawValueReadDirect>(this->directSource(), _write, this->directScale());
    }

private:
    Write _write;
};

/// A KSRawValueReadDirect with its types taken from the arguments.
template <typename T, typename Write>
KSRawValueReadDirect<T, Write> ksRawReadDirect(const T* source, Write write, T scale = T(1))
{
    return KSRawValueReadDirect<T, Write>(source, std::move(write), scale);
}

/// A variable that reads take and stores write in place, each store limited to [lo, hi]
/// (a floating value that is not finite stores `neutral`; a flag is stored as written): the
/// node does both inline, with no call. The variable is not owned.
template <typename T>
class KSRawValueBounded : public KSRawValue<T>
{
public:
    static_assert(std::is_arithmetic_v<T>, "only built-in types are stored in place");
    KSRawValueBounded(T* variable, T lo, T hi, T neutral) { this->setBounded(variable, lo, hi, neutral); }
    T getValue() const override { return this->readDirect(); }
    bool setValue(T value) override
    {
        this->storeBounded(value);
        return true;
    }
    std::unique_ptr<KSRaw> clone() const override { return std::make_unique<KSRawValueBounded>(*this); }
};

/// Holds an extended value by itself.
template <typename T>
class KSRawValueContainer : public KSRawValue<T>
{
public:
    explicit KSRawValueContainer(const T& value = T()) : _value(value) {}
    T getValue() const override { return _value; }
    bool setValue(T value) override
    {
        _value = value;
        return true;
    }
    std::unique_ptr<KSRaw> clone() const override { return std::make_unique<KSRawValueContainer>(_value); }

private:
    T _value;
};

template <typename T>
std::unique_ptr<KSRawExtended> KSRawBase<T, 0>::makeContainer() const
{
    return std::make_unique<KSRawValueContainer<T>>(getValue());
}
