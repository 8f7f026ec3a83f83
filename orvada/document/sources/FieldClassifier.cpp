#include "FieldClassifier.h"

#include <cmath>
#include <ogrsf_frmts.h>
#include <stdexcept>

namespace orvada {

namespace {

    double textKey(const ClassifyDescription &c, const QString &text)
    {
        if (!c.byCategory() || c.textCategory.isEmpty())
            return fieldkey::Unfit;
        const auto at = c.textCategory.constFind(text);
        return at == c.textCategory.constEnd() ? fieldkey::Unlisted : double(*at);
    }

    double numberKey(const ClassifyDescription &c, double x)
    {
        if (!std::isfinite(x))
            return fieldkey::Unfit;
        if (!c.byCategory())
            return x;
        if (c.numberCategory.empty())
            return fieldkey::Unfit;
        const auto at = c.numberCategory.find(x);
        return at == c.numberCategory.end() ? fieldkey::Unlisted : double(at->second);
    }

    double booleanKey(const ClassifyDescription &c, bool b)
    {
        if (!c.byCategory() || (c.trueCategory < 0 && c.falseCategory < 0))
            return fieldkey::Unfit;
        const int index = b ? c.trueCategory : c.falseCategory;
        return index < 0 ? fieldkey::Unlisted : double(index);
    }

    // A date, a time or both as ISO 8601 writes them.
    QString isoText(const OGRFeature &feature, int field, OGRFieldType type)
    {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, zone = 0;
        float second = 0;
        const_cast<OGRFeature &>(feature).GetFieldAsDateTime(
            field, &year, &month, &day, &hour, &minute, &second, &zone);
        const QString date = QString::asprintf("%04d-%02d-%02d", year, month, day);
        QString time = QString::asprintf("%02d:%02d:", hour, minute);
        if (second == std::floor(second))
            time += QString::asprintf("%02d", int(second));
        else
            time += QString::asprintf("%06.3f", double(second));
        if (zone == 100) {
            time += QLatin1Char('Z');
        } else if (zone > 1) {
            const int minutes = std::abs(zone - 100) * 15;
            time += QString::asprintf(
                "%c%02d:%02d", zone > 100 ? '+' : '-', minutes / 60, minutes % 60);
        }
        if (type == OFTDate)
            return date;
        if (type == OFTTime)
            return time;
        return date + QLatin1Char('T') + time;
    }

} // namespace

int classifiedField(const ClassifyDescription &classify, OGRLayer &layer, const QString &source)
{
    return namedField(classify.field, layer, source);
}

int namedField(const QString &field, OGRLayer &layer, const QString &source)
{
    OGRFeatureDefn *definition = layer.GetLayerDefn();
    const QByteArray name = field.toUtf8();
    QStringList held;
    for (int i = 0; i < definition->GetFieldCount(); ++i) {
        const char *own = definition->GetFieldDefn(i)->GetNameRef();
        if (name == own)
            return i;
        held << QStringLiteral("\"%1\"").arg(QString::fromUtf8(own));
    }
    throw std::runtime_error(QStringLiteral("%1 holds no field \"%2\"; %3")
                                 .arg(source, field,
                                     held.isEmpty() ? QStringLiteral("it holds no fields")
                                                    : QStringLiteral("its fields are ")
                                             + held.join(QStringLiteral(", ")))
                                 .toStdString());
}

double fieldKey(const ClassifyDescription &c, const OGRFeature &feature, int field)
{
    if (!feature.IsFieldSetAndNotNull(field))
        return fieldkey::Missing;
    const OGRFieldDefn *definition = feature.GetFieldDefnRef(field);
    const OGRFieldType type = definition->GetType();
    switch (type) {
    case OFTInteger:
        if (definition->GetSubType() == OFSTBoolean)
            return booleanKey(c, feature.GetFieldAsInteger(field) != 0);
        return numberKey(c, double(feature.GetFieldAsInteger(field)));
    case OFTInteger64:
        if (definition->GetSubType() == OFSTBoolean)
            return booleanKey(c, feature.GetFieldAsInteger64(field) != 0);
        return numberKey(c, double(feature.GetFieldAsInteger64(field)));
    case OFTReal:
        return numberKey(c, feature.GetFieldAsDouble(field));
    case OFTString:
        return textKey(c, QString::fromUtf8(feature.GetFieldAsString(field)));
    case OFTDate:
    case OFTTime:
    case OFTDateTime:
        return textKey(c, isoText(feature, field, type));
    default:
        return fieldkey::Unfit; // lists and binary fields fit no class
    }
}

double fieldKey(const ClassifyDescription &c, const json::Value *properties)
{
    using Type = json::Value::Type;
    const json::Value *v = properties && properties->type == Type::Object
        ? properties->member(c.field.toStdString())
        : nullptr;
    if (!v || v->type == Type::Null)
        return fieldkey::Missing;
    switch (v->type) {
    case Type::String:
        return textKey(c, QString::fromStdString(v->string));
    case Type::Number:
        return numberKey(c, v->number);
    case Type::Boolean:
        return booleanKey(c, v->boolean);
    default:
        return fieldkey::Unfit;
    }
}

std::shared_ptr<const LayerClasses> classifyFeatures(const ClassifyDescription &c,
    const LayerStyle &layerStyle, std::vector<double> &&keys, QStringList &notes)
{
    auto classes = std::make_shared<LayerClasses>();
    classes->field = c.field;
    std::size_t missing = 0, unfit = 0, unlisted = 0;
    for (const double k : keys) {
        if (std::isnan(k))
            ++missing;
        else if (k == fieldkey::Unfit)
            ++unfit;
        else if (k == fieldkey::Unlisted)
            ++unlisted;
    }
    std::vector<double> breaks = c.breaks;
    if (c.method) {
        std::vector<double> values;
        values.reserve(keys.size() - missing - unfit - unlisted);
        for (const double k : keys) {
            if (std::isfinite(k))
                values.push_back(k);
        }
        breaks = classBreaks(*c.method, values, c.count);
        const int made = breaks.size() < 2 ? 0 : int(breaks.size()) - 1;
        // Round steps make the classes their steps make, at most count: fewer is no news,
        // unless the values left room for one class alone.
        const bool fewer = *c.method == ClassMethod::Pretty ? made < 2 : made < c.count;
        if (fewer && !values.empty())
            notes << QStringLiteral(
                "%1 classes in place of the %2 asked for: the values of \"%3\" allow no more")
                         .arg(made)
                         .arg(c.count)
                         .arg(c.field);
    }
    classes->classes = resolveClasses(c, layerStyle, breaks);
    classes->other.style = c.other.style;
    classes->other.visible = c.other.visible;
    classes->other.legend = c.other.legend.value_or(QStringLiteral("Other"));

    classes->featureClass.resize(keys.size());
    std::size_t outside = 0;
    for (std::size_t f = 0; f < keys.size(); ++f) {
        const double k = keys[f];
        int at = -1;
        if (std::isfinite(k)) {
            at = c.byCategory() ? int(k) : classOfValue(breaks, k);
            if (at < 0)
                ++outside;
        }
        classes->featureClass[f] = at < 0 ? LayerClasses::Other : std::uint16_t(at);
    }
    std::vector<double>().swap(keys);
    classes->otherCount = missing + unfit + unlisted + outside;
    if (missing > 0 && missing == classes->featureClass.size()) {
        notes << QStringLiteral("no feature has a value of \"%1\": every feature is drawn as "
                                "\"%2\"")
                     .arg(c.field, classes->other.legend);
    } else if (unfit + outside > 0) {
        const std::size_t n = unfit + outside;
        notes << (n == 1 ? QStringLiteral("1 feature whose value of \"%2\" fits no class is drawn "
                                          "as \"%3\"")
                         : QStringLiteral("%L1 features whose value of \"%2\" fits no class are "
                                          "drawn as \"%3\"")
                               .arg(n))
                     .arg(c.field, classes->other.legend);
    }
    return classes;
}

} // namespace orvada
