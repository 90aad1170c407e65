#pragma once
// The VBScript variant: numbers and booleans in place, strings, arrays and
// objects in reference-counted boxes owned by one interpreter (the counts are
// not atomic: a value never leaves the thread that runs its script).
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tarvex::vbs {

enum class VT : uint8_t { Empty, Null, Boolean, Byte, Integer, Long, Double, Date, String, Object, Array };

struct Box {
    int32_t refs = 0;
    virtual ~Box() = default;
};

class Value {
public:
    VT t = VT::Empty;
    union {
        int32_t i; // Boolean (0 or -1), Byte, Integer, Long
        double d;  // Double, Date
        int64_t bits;
    };
    Box* p = nullptr; // String, Array, Object (null: Nothing)

    Value() : bits(0) {}
    Value(const Value& o) : t(o.t), bits(o.bits), p(o.p) {
        if (p) ++p->refs;
    }
    Value(Value&& o) noexcept : t(o.t), bits(o.bits), p(o.p) {
        o.p = nullptr;
        o.t = VT::Empty;
    }
    Value& operator=(const Value& o) {
        if (o.p) ++o.p->refs;
        Release();
        t = o.t;
        bits = o.bits;
        p = o.p;
        return *this;
    }
    Value& operator=(Value&& o) noexcept {
        if (this != &o) {
            Release();
            t = o.t;
            bits = o.bits;
            p = o.p;
            o.p = nullptr;
            o.t = VT::Empty;
        }
        return *this;
    }
    ~Value() { Release(); }

    static Value Null() {
        Value v;
        v.t = VT::Null;
        return v;
    }
    static Value Bool(bool b) {
        Value v;
        v.t = VT::Boolean;
        v.i = b ? -1 : 0;
        return v;
    }
    static Value Byte(int32_t x) {
        Value v;
        v.t = VT::Byte;
        v.i = x;
        return v;
    }
    static Value Int(int32_t x) {
        Value v;
        v.t = VT::Integer;
        v.i = x;
        return v;
    }
    static Value Long(int32_t x) {
        Value v;
        v.t = VT::Long;
        v.i = x;
        return v;
    }
    static Value Dbl(double x) {
        Value v;
        v.t = VT::Double;
        v.d = x;
        return v;
    }
    static Value Date(double x) {
        Value v;
        v.t = VT::Date;
        v.d = x;
        return v;
    }
    static Value Str(std::u16string s);
    static Value Obj(Box* object); // null: Nothing
    static Value Arr(Box* array);

    bool IsIntegral() const { return t == VT::Boolean || t == VT::Byte || t == VT::Integer || t == VT::Long; }
    bool IsNumber() const { return IsIntegral() || t == VT::Double || t == VT::Date || t == VT::Empty; }
    const std::u16string& S() const; // t == String

private:
    void Release() {
        if (p && --p->refs == 0) delete p;
        p = nullptr;
    }
};

// The characters of all strings alive on this thread, each string counting
// kStringOverhead more for its box; a string that would take the sum past
// kMaxStringUnits is refused with StringSpaceExhausted.
inline thread_local int64_t tlsStringUnits = 0;
constexpr int64_t kMaxStringUnits = int64_t(64) << 20;
constexpr int64_t kStringOverhead = 16;
struct StringSpaceExhausted {};

struct StrBox : Box {
    std::u16string s; // changed only while no other value shares it
    ~StrBox() override { tlsStringUnits -= int64_t(s.size()) + kStringOverhead; }
};

struct ArrBox : Box {
    std::vector<Value> v;
    std::vector<int32_t> size; // elements per dimension; none: a dynamic array not dimensioned yet
    bool fixed = false;        // dimensioned by Dim: ReDim and Erase keep its shape
    int32_t locks = 0;         // elements passed ByRef to a running call
    int64_t* budget = nullptr; // the interpreter's count of array elements
    ~ArrBox() override {
        if (budget) *budget -= int64_t(v.size());
    }
};

inline Value Value::Str(std::u16string s) {
    const int64_t units = int64_t(s.size()) + kStringOverhead;
    if (tlsStringUnits + units > kMaxStringUnits) throw StringSpaceExhausted{};
    tlsStringUnits += units;
    auto* b = new StrBox;
    b->s = std::move(s);
    Value v;
    v.t = VT::String;
    v.p = b;
    ++b->refs;
    return v;
}
inline Value Value::Obj(Box* object) {
    Value v;
    v.t = VT::Object;
    v.p = object;
    if (object) ++object->refs;
    return v;
}
inline Value Value::Arr(Box* array) {
    Value v;
    v.t = VT::Array;
    v.p = array;
    ++array->refs;
    return v;
}
inline const std::u16string& Value::S() const { return static_cast<const StrBox*>(p)->s; }

} // namespace tarvex::vbs
