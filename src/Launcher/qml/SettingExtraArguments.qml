import QtQuick 2.9
import QtQuick.Controls 2.2 as QQC2
import Aerovane.Launcher 1.0
import "."

// Free-text command-line arguments, split into options as the user types; they override
// every other setting of the launcher.
SettingControl {
    id: root
    option: "extra-args"
    defaultValue: ""
    value: ""
    readonly property string text: value === undefined ? "" : String(value)
    readonly property alias tokenizer: tokenizer
    implicitHeight: column.height + Style.margin

    function setValue(stored) { value = stored === undefined || stored === null ? "" : String(stored); }
    function apply() {
        var tokens = tokenizer.tokens;
        for (var i = 0; i < tokens.length; ++i) {
            var arg = tokens[i].arg;
            if (arg.indexOf("prop:") === 0)
                _config.setProperty(arg.substring(5), tokens[i].value, LaunchConfig.ExtraArgs);
            else
                _config.setArg(arg, tokens[i].value, LaunchConfig.ExtraArgs);
        }
    }

    ArgumentTokenizer {
        id: tokenizer
        argString: root.text
    }

    Binding { target: _location; property: "skipFromArgs"; value: tokenizer.havePositionalArgs }
    Binding { target: _launcher; property: "skipAircraftFromArgs"; value: tokenizer.haveAircraftArgs }

    Column {
        id: column
        width: parent.width
        spacing: Style.margin
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            textFormat: Text.StyledText
            color: Style.baseTextColor
            text: qsTr("Enter additional command-line arguments if any are required. See <a href=\"%1\">here</a> "
                       + "for documentation on possible arguments. <b>Note</b>: values entered here always "
                       + "override the other settings; <a href=\"#view-command-line\">click here</a> to view "
                       + "the final set of arguments that will be used.").arg("https://www.vanesim.org/docs/options")
            onLinkActivated: {
                if (link === "#view-command-line")
                    _launcher.viewCommandLine();
                else
                    Qt.openUrlExternally(link);
            }
        }
        QQC2.TextArea {
            id: edit
            width: parent.width
            height: Math.max(contentHeight + topPadding + bottomPadding, 3 * Style.strutSize)
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.WordWrap
            placeholderText: "--option=value --prop:/sim/name=value"
            text: root.text
            onTextChanged: if (text !== root.text) root.value = text
            background: Rectangle { border { width: 1; color: Style.minorFrameColor } }
        }
        SettingDescription {
            width: parent.width
            color: Style.destructiveActionColor
            visible: tokenizer.haveUnsupportedArgs
            text: qsTr("<b>Note:</b> Setting av-root, av-aircraft, av-scenery or av-home here is not recommended; "
                       + "use the Add-ons page and the 'Select data files location' menu item instead.")
        }
        SettingDescription {
            width: parent.width
            visible: tokenizer.havePositionalArgs
            text: qsTr("<b>Note:</b> You have entered arguments relating to the start location; the values on the "
                       + "Location page will be ignored.")
        }
        SettingDescription {
            width: parent.width
            visible: tokenizer.haveAircraftArgs
            text: qsTr("<b>Note:</b> You have entered arguments relating to the aircraft; the Aircraft page will be "
                       + "ignored.")
        }
    }
}
