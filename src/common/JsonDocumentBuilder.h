#pragma once

#include <map>
#include <string>
#include <vector>

#include <rapidjson/document.h>

// Builds a JSON object member by member and writes it with a layout chosen per
// top-level member: one flag per nesting depth, true keeps that depth on one line.
// Containers 8 levels deep in a member's value or deeper always go on one line, so
// the text grows in proportion to the value. Doubles are written with at most 3 decimals.
class JsonDocumentBuilder
{
public:
    JsonDocumentBuilder();
    explicit JsonDocumentBuilder(const rapidjson::Value& source);

    JsonDocumentBuilder(const JsonDocumentBuilder&) = delete;
    JsonDocumentBuilder& operator=(const JsonDocumentBuilder&) = delete;

    void setString(const std::string& name, const std::string& value);
    void setBool(const std::string& name, bool value, const std::vector<bool>& layout = {});
    void setInt(const std::string& name, int value, const std::vector<bool>& layout = {});
    void setFloat(const std::string& name, float value, const std::vector<bool>& layout = {});
    void setDouble(const std::string& name, double value, const std::vector<bool>& layout = {});
    // The value must use allocator()'s memory; it is moved in.
    void setValue(const std::string& name, rapidjson::Value& value, const std::vector<bool>& layout = {});

    rapidjson::Document::AllocatorType& allocator() { return document.GetAllocator(); }
    const rapidjson::Document& getDocument() const { return document; }

    std::string toString() const;

private:
    void setMember(const std::string& name, rapidjson::Value& value, const std::vector<bool>& layout);

    std::map<std::string, std::vector<bool>> layoutFlags;
    rapidjson::Document document;
};
