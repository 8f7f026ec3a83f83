// The FlatGeobuf properties decoder on any bytes, as a whole file (seeds: small files with
// columns of every type OGR writes, indexed and not, and features of the samples): each
// feature's properties decoded for every column of the header's schema, for each column on its
// own and for one the schema does not hold, then made into a classified layer's key and a
// label's text. It must never crash, hang or read outside the feature's bytes: a text it gives
// lies within them, and a feature it refuses gives every value as unfit.

#include "common/ChunkCheck.h"
#include "orvada/document/sources/FieldValue.h"
#include "orvada/document/sources/flatgeobuf/FlatGeobufGeometry.h"
#include "orvada/document/sources/flatgeobuf/FlatGeobufProperties.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using orvada::FieldValue;
using orvada::fuzz::check;

// Features and columns decoded at most, however many the header claims.
constexpr std::uint64_t MaxFeatures = 1024;
constexpr std::size_t MaxColumns = 64;

// Classifications of each kind, so that every value goes through each way of keying.
const std::vector<orvada::ClassifyDescription> &classifies()
{
    static const std::vector<orvada::ClassifyDescription> all = [] {
        std::vector<orvada::ClassifyDescription> c(3);
        c[0].breaks = { 0, 10, 1000 };
        c[1].categories.resize(3);
        c[1].textCategory.insert(QStringLiteral("2024-01-01T00:00:00Z"), 0);
        c[1].numberCategory.emplace(1.0, 1);
        c[1].trueCategory = 2;
        c[2].method = orvada::ClassMethod::Quantile;
        return c;
    }();
    return all;
}

void decode(const std::uint8_t *bytes, std::size_t size, const orvada::FlatGeobufHeader &header,
    const std::vector<int> &columns)
{
    std::vector<FieldValue> values(columns.size());
    const bool read = orvada::readFlatGeobufProperties(bytes, size, header, columns, values);
    for (const FieldValue &v : values) {
        check(read || v.kind == FieldValue::Kind::Unfit);
        if (!v.text.empty())
            check(reinterpret_cast<const std::uint8_t *>(v.text.data()) >= bytes
                && reinterpret_cast<const std::uint8_t *>(v.text.data()) + v.text.size()
                    <= bytes + size);
        for (const orvada::ClassifyDescription &c : classifies())
            orvada::classKey(c, v);
        orvada::fieldText(v);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    orvada::FlatGeobufFile file(data, size);
    if (!file.isOpen())
        return 0;
    const orvada::FlatGeobufHeader &header = file.header();
    std::vector<int> all;
    for (std::size_t i = 0; i < std::min(header.columns.size(), MaxColumns); ++i)
        all.push_back(int(i));
    std::uint64_t offset = header.featuresStart, next = 0;
    for (std::uint64_t i = 0; i < MaxFeatures; ++i, offset = next) {
        const std::uint8_t *bytes = nullptr;
        std::size_t length = 0;
        if (!file.feature(offset, bytes, length, next))
            break;
        decode(bytes, length, header, all);
        for (const int column : all)
            decode(bytes, length, header, { column });
        decode(bytes, length, header, { int(header.columns.size()), -1 });
    }
    return 0;
}
