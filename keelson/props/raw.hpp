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

#include <cstdint>
#include <type_traits>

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

/// A typed accessor: every tie goes through one of these. For the vector types the two
/// operations restate those of KSRawBase<T, 0>.
template <typename T>
class KSRawValue : public KSRawBase<T>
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
    explicit KSRawValuePointer(T* ptr) : _ptr(ptr) {}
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
