#include "meridaldb/plugin/converters.h"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

namespace vontra::meridaldb::plugin {

namespace errors = sdk::errors;
namespace data = sdk::data;

namespace {

constexpr int64_t kNanosPerMilli = 1'000'000;
constexpr int64_t kNanosPerDay = 86'400'000'000'000;
// The day number of 1970-01-01 in a DATE cell.
constexpr int64_t kDateEpoch = int64_t{1} << 31;

template <class T>
const T& Expect(const ConverterInput& in, const char* converter) {
  if (const T* v = std::get_if<T>(&in)) return *v;
  throw std::invalid_argument(fmt::format("{} handed an input of another kind", converter));
}

const stargate::Value& ExpectValue(const ConverterInput& in, const char* converter) {
  const stargate::Value* v = Expect<const stargate::Value*>(in, converter);
  if (v == nullptr) throw std::invalid_argument(fmt::format("{} handed no value message", converter));
  return *v;
}

// Boxes the result of a typed conversion.
template <class S>
Converted Box(bool present, S out, errors::Error err) {
  Converted c;
  if (present) {
    if constexpr (std::is_same_v<S, uint8_t>) {
      c.value = data::Value(out != 0);
    } else {
      c.value = data::Value(std::move(out));
    }
  }
  c.error = std::move(err);
  return c;
}

template <class S, class Conv>
Converted RunOnValue(const ConverterInput& in, const char* name, Conv conv) {
  const stargate::Value& v = ExpectValue(in, name);
  S out{};
  errors::Error err;
  const bool present = conv(v, out, err);
  return Box(present, std::move(out), std::move(err));
}

Converted Text(const ConverterInput& in) {
  return std::visit(
      [](const auto& x) -> Converted {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<T, const stargate::Value*>) {
          if (x == nullptr) return {};
          return {data::Value(x->ShortDebugString()), {}};
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          return {data::Value(x), {}};
        } else {
          return {data::Value(data::Value(x).ToString()), {}};
        }
      },
      in);
}

}  // namespace

std::optional<data::Time> convertIntToTimestamp(int64_t millis) {
  int64_t nanos = 0;
  if (__builtin_mul_overflow(millis, kNanosPerMilli, &nanos)) return std::nullopt;
  return data::Time::FromUnixNano(nanos);
}

namespace cell {

const std::string* BlobSource(const Value& v, Error& err) {
  if (v.inner_case() == Value::kBytes) return &v.bytes();
  err = ErrNotABlob();
  return nullptr;
}

bool Bigint(const Value& v, int64_t& out, Error& err) {
  if (v.inner_case() != Value::kInt) {
    err = ErrNotABigint();
    return false;
  }
  out = v.int_();
  return true;
}

bool Smallint(const Value& v, int64_t& out, Error& err) {
  if (v.inner_case() != Value::kInt) {
    out = 0;
    err = ErrNotASmallint();
    return true;
  }
  out = v.int_();
  return true;
}

bool Varint(const Value& v, uint64_t& out, Error& err) {
  if (v.inner_case() != Value::kVarint) {
    out = 0;
    err = ErrNotAVarint();
    return true;
  }
  if (auto u = BigIntegerToUint64(v.varint().value())) {
    out = *u;
    return true;
  }
  auto text = BigIntegerText(v.varint().value());
  err = text.ok() ? errors::Errorf("varint {} does not fit an unsigned 64-bit number", *text)
                  : errors::Errorf("varint does not fit an unsigned 64-bit number: {}", text.error());
  return false;
}

bool Decimal(const Value& v, double& out, Error& err) {
  if (v.inner_case() != Value::kDecimal) {
    err = ErrNotADecimal();
    return false;
  }
  auto f = DecimalToFloat64(v.decimal().value(), DecimalScale(v.decimal().scale()));
  if (!f.ok()) {
    err = f.error();
    return false;
  }
  out = *f;
  return true;
}

bool TimestampMillis(int64_t millis, data::Time& out, Error& err) {
  if (auto t = convertIntToTimestamp(millis)) {
    out = *t;
    return true;
  }
  err = errors::Errorf("timestamp of {} ms since 1970-01-01 is outside the range of a time", millis);
  return false;
}

bool DateDays(uint32_t days, data::Time& out, Error& err) {
  const int64_t day = static_cast<int64_t>(days) - kDateEpoch;
  int64_t nanos = 0;
  if (__builtin_mul_overflow(day, kNanosPerDay, &nanos)) {
    err = errors::Errorf("date of {} days from 1970-01-01 is outside the range of a time", day);
    return false;
  }
  out = data::Time::FromUnixNano(nanos);
  return true;
}

bool Uuid(const Value& v, std::string& out, Error&) {
  if (v.inner_case() != Value::kUuid || v.uuid().value().size() != 16) return false;
  out = UuidText(v.uuid().value());
  return true;
}

bool Inet(const Value& v, std::string& out, Error&) {
  if (v.inner_case() != Value::kInet) return false;
  out = BracketedBytes(v.inet().value());
  return true;
}

bool Collection(const Value& v, const stargate::TypeSpec& type, std::string& out, Error& err) {
  auto text = CollectionJSON(v, type);
  if (!text.ok()) {
    err = text.error();
    return false;
  }
  out = std::move(*text);
  return true;
}

bool Map(const Value& v, const stargate::TypeSpec& type, std::string& out, Error& err) {
  auto text = MapJSON(v, type);
  if (!text.ok()) {
    err = text.error();
    return false;
  }
  out = std::move(*text);
  return true;
}

}  // namespace cell

const FieldConverter textConverter{data::FieldTypeNullableString, &Text};

const FieldConverter doubleConverter{data::FieldTypeNullableFloat64, [](const ConverterInput& in) {
                                       return Converted{Expect<double>(in, "doubleConverter"), {}};
                                     }};

const FieldConverter integerConverter{data::FieldTypeNullableInt64, [](const ConverterInput& in) {
                                        return Converted{Expect<int64_t>(in, "integerConverter"), {}};
                                      }};

const FieldConverter booleanConverter{data::FieldTypeNullableBool, [](const ConverterInput& in) {
                                        return Converted{Expect<bool>(in, "booleanConverter"), {}};
                                      }};

const FieldConverter decimalConverter{data::FieldTypeNullableFloat64, [](const ConverterInput& in) {
                                        return RunOnValue<double>(in, "decimalConverter", cell::Decimal);
                                      }};

const FieldConverter floatConverter{data::FieldTypeNullableFloat64, [](const ConverterInput& in) {
                                      return Converted{cell::RoundFloat(Expect<float>(in, "floatConverter")), {}};
                                    }};

const FieldConverter bigintConverter{data::FieldTypeNullableInt64, [](const ConverterInput& in) {
                                       return RunOnValue<int64_t>(in, "bigintConverter", cell::Bigint);
                                     }};

const FieldConverter smallintConverter{data::FieldTypeNullableInt64, [](const ConverterInput& in) {
                                         return RunOnValue<int64_t>(in, "smallintConverter", cell::Smallint);
                                       }};

const FieldConverter varintConverter{data::FieldTypeNullableUint64, [](const ConverterInput& in) {
                                       return RunOnValue<uint64_t>(in, "varintConverter", cell::Varint);
                                     }};

const FieldConverter unsignedConverter{data::FieldTypeNullableUint64, [](const ConverterInput& in) {
                                         return Converted{Expect<uint64_t>(in, "unsignedConverter"), {}};
                                       }};

const FieldConverter timestampConverter{data::FieldTypeNullableTime, [](const ConverterInput& in) {
                                          data::Time t;
                                          errors::Error err;
                                          const bool ok = cell::TimestampMillis(
                                              Expect<int64_t>(in, "timestampConverter"), t, err);
                                          return Box(ok, t, std::move(err));
                                        }};

const FieldConverter dateConverter{data::FieldTypeNullableTime, [](const ConverterInput& in) {
                                     data::Time t;
                                     errors::Error err;
                                     const bool ok = cell::DateDays(Expect<uint32_t>(in, "dateConverter"), t, err);
                                     return Box(ok, t, std::move(err));
                                   }};

const FieldConverter inetConverter{data::FieldTypeNullableString, [](const ConverterInput& in) {
                                     return RunOnValue<std::string>(in, "inetConverter", cell::Inet);
                                   }};

const FieldConverter uuidConverter{data::FieldTypeNullableString, [](const ConverterInput& in) {
                                     return RunOnValue<std::string>(in, "uuidConverter", cell::Uuid);
                                   }};

const FieldConverter asciiConverter{data::FieldTypeNullableString, [](const ConverterInput& in) {
                                      const std::string* s = cell::AsciiSource(ExpectValue(in, "asciiConverter"));
                                      return s ? Converted{data::Value(*s), {}} : Converted{};
                                    }};

FieldConverter collectionConverter(const stargate::TypeSpec& type) {
  return {data::FieldTypeNullableString, [type](const ConverterInput& in) {
            return RunOnValue<std::string>(in, "collectionConverter",
                                           [&](const stargate::Value& v, std::string& out, errors::Error& err) {
                                             return cell::Collection(v, type, out, err);
                                           });
          }};
}

FieldConverter mapConverter(const stargate::TypeSpec& type) {
  return {data::FieldTypeNullableString, [type](const ConverterInput& in) {
            return RunOnValue<std::string>(in, "mapConverter",
                                           [&](const stargate::Value& v, std::string& out, errors::Error& err) {
                                             return cell::Map(v, type, out, err);
                                           });
          }};
}

}  // namespace vontra::meridaldb::plugin
