// SPDX-License-Identifier: Apache-2.0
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
    bool hasSignature = false;
    QString signature;
    QString length;
    QString publicKey;
};

// A length in bytes: decimal digits only, at most 18 of them (no overflow).
int64_t ByteLength(const QString& text) {
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 18) return -1;
    for (QChar ch : trimmed)
        if (ch < '0' || ch > '9') return -1;
    return trimmed.toLongLong();
}

// Reads up to the item's end tag.
void ReadItem(QXmlStreamReader& xml, ItemTexts* item) {
    while (xml.readNextStartElement()) {
        const QStringView name = xml.name();
        if (name == QLatin1String("enclosure")) {
            QXmlStreamAttributes attributes = xml.attributes();
            item->enclosureUrl = attributes.value("url").toString();
            item->enclosureVersion = attributes.value(QLatin1String(kSparkleNamespace), "version").toString();
            item->hasSignature = attributes.hasAttribute(QLatin1String(kSparkleNamespace), "edSignature");
            item->signature = attributes.value(QLatin1String(kSparkleNamespace), "edSignature").toString();
            item->length = attributes.value("length").toString();
            item->publicKey = attributes.value(QLatin1String(kSparkleNamespace), "publicEDKey").toString();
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
    item->linkURL = HttpsUrl(texts.link);
    item->pageURL = item->linkURL.empty() ? item->downloadURL : item->linkURL;
    item->hasSignature = texts.hasSignature;
    item->edSignature = texts.signature.toStdString();
    item->length = ByteLength(texts.length);
    item->feedPublicKey = texts.publicKey.toStdString();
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
        QString channelKey;
        size_t firstOfChannel = result.items.size();
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("publicEDKey") && IsSparkle(xml)) {
                channelKey = xml.readElementText(QXmlStreamReader::SkipChildElements);
                continue;
            }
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
        // A key named by the channel holds for its items, wherever it stands.
        if (!channelKey.isEmpty())
            for (size_t i = firstOfChannel; i < result.items.size(); ++i)
                if (result.items[i].feedPublicKey.empty()) result.items[i].feedPublicKey = channelKey.toStdString();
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
