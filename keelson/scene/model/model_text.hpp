#pragma once
// Text on a model: a `text` element of a model file becomes an osgText::Text in a geode,
// either a fixed label or a property's value formatted with a printf format.
//
//   <text> <type>number-value</type> <property>/instrumentation/comm/frequency</property>
//     <format>%.2f</format> <character-size>0.01</character-size>
//     <offsets><x-m>-0.3</x-m></offsets> </text>
//
// A format from the file is screened for the one value it is given (a double for
// "number-value", the property's text otherwise); a format that does not fit it is refused
// with a warning and the default ("%f" or "%s") is used. At most 254 characters are shown.
// Unknown keywords of the text's settings are logged and leave the setting as it was.
//
// Threads: appendText on the loading thread, which touches no property; the update callback
// (which finds or makes the property on its first call) on the update traversal.

#include "keelson/props/props.hpp"

#include <osg/NodeCallback>
#include <osgText/Text>

#include <string>

class KSText
{
public:
    /// The node of one `text` element: its geode, or the placement transform holding it.
    static osg::ref_ptr<osg::Node> appendText(const KSPropertyNode* configNode, KSPropertyNode* modelRoot);

    /// Rewrites the text when the formatted value changes.
    class UpdateCallback : public osg::NodeCallback
    {
    public:
        /// `property` is found (or made) below `root` by the first update.
        UpdateCallback(osgText::Text* text, KSPropertyNode* root, const std::string& property, double scale,
                       double offset, bool truncate, bool numeric, const std::string& format);
        ~UpdateCallback() override;
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;
        const std::string& getFormat() const { return _format; }
        /// The text the property's value gives now (at most 254 characters).
        std::string formatted();

    private:
        osgText::Text* _text;  // owned by the geode that owns this callback
        KSSharedPtr<KSPropertyNode> _root;
        std::string _path;
        KSSharedPtr<KSPropertyNode> _property;
        double _scale;
        double _offset;
        bool _truncate;
        bool _numeric;
        std::string _format;
    };
};
