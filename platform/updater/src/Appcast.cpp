#include "platform/Appcast.h"

#include <QUrl>
#include <QXmlStreamReader>

#include "platform/UpdateVersion.h"

namespace kest::platform {
namespace {

constexpr qsizetype kMaxUrlLength = 2048;

bool IsSparkle(const QXmlStreamReader& xml) { return xml.namespaceUri() == QLatin1String(kSparkleNamespace); }

// An absolute https address with a host, or empty.
std::string HttpsUrl(const QString& text) {
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > kMaxUrlLength) return {};
    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return {};
    return url.toString(QUrl::FullyEncoded).toStdString();
}

struct ItemTexts {
    QString version;
    QString enclosureVersion;
    QString shortVersion;
    QString enclosureUrl;
    QString link;
};

// Reads up to the item's end tag.
void ReadItem(QXmlStreamReader& xml, ItemTexts* item) {
    while (xml.readNextStartElement()) {
        const QStringView name = xml.name();
        if (name == QLatin1String("enclosure")) {
            QXmlStreamAttributes attributes = xml.attributes();
            item->enclosureUrl = attributes.value("url").toString();
            item->enclosureVersion = attributes.value(QLatin1String(kSparkleNamespace), "version").toString();
            xml.skipCurrentElement();
        } else if (name == QLatin1String("link") && xml.namespaceUri().isEmpty()) {
            item->link = xml.readElementText(QXmlStreamReader::SkipChildElements);
        } else if (name == QLatin1String("version") && IsSparkle(xml)) {
            item->version = xml.readElementText(QXmlStreamReader::SkipChildElements);
        } else if (name == QLatin1String("shortVersionString") && IsSparkle(xml)) {
            item->shortVersion = xml.readElementText(QXmlStreamReader::SkipChildElements);
        } else {
            xml.skipCurrentElement();
        }
    }
}

bool Usable(const ItemTexts& texts, AppcastItem* item) {
    QString version = !texts.version.trimmed().isEmpty()            ? texts.version
                      : !texts.enclosureVersion.trimmed().isEmpty() ? texts.enclosureVersion
                                                                    : texts.shortVersion;
    item->version = version.trimmed().toStdString();
    item->downloadURL = HttpsUrl(texts.enclosureUrl);
    item->pageURL = HttpsUrl(texts.link);
    if (item->pageURL.empty()) item->pageURL = item->downloadURL;
    return IsDottedVersion(item->version) && !item->downloadURL.empty();
}

}  // namespace

AppcastParse ParseAppcast(const std::string& document) {
    AppcastParse result;
    QXmlStreamReader xml(QByteArray::fromStdString(document));
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("rss")) {
        result.error = xml.hasError() ? xml.errorString().toStdString() : "not an RSS document";
        return result;
    }
    size_t offered = 0;
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("channel")) {
            xml.skipCurrentElement();
            continue;
        }
        while (xml.readNextStartElement()) {
            if (xml.name() != QLatin1String("item")) {
                xml.skipCurrentElement();
                continue;
            }
            ++offered;
            ItemTexts texts;
            ReadItem(xml, &texts);
            AppcastItem item;
            if (Usable(texts, &item)) result.items.push_back(std::move(item));
        }
    }
    // Reading to the end finds errors after the last item too.
    while (!xml.atEnd()) xml.readNext();
    if (xml.hasError()) {
        result.error = xml.errorString().toStdString();
        result.items.clear();
        return result;
    }
    if (result.items.empty()) {
        result.error = offered == 0 ? "the feed offers no version"
                                    : "no item of the feed has a dotted version and an https package";
        return result;
    }
    result.ok = true;
    return result;
}

const AppcastItem* NewestItem(const std::vector<AppcastItem>& items) {
    const AppcastItem* newest = nullptr;
    for (const AppcastItem& item : items)
        if (newest == nullptr || CompareVersions(item.version, newest->version) > 0) newest = &item;
    return newest;
}

}  // namespace kest::platform
