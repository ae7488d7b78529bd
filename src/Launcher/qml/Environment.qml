import QtQuick 2.9
import "."

// The environment page lives as long as the launcher, so its settings answer every collect.
Item {
    id: root

    Binding {
        target: _launcher
        property: "environmentSummary"
        value: timeSettings.summary.concat(weatherSettings.summary)
    }

    ScrolledFlickable {
        id: flick
        anchors.fill: parent
        contentHeight: sections.height + 2 * Style.margin
        flickableDirection: Flickable.VerticalFlick

        Column {
            id: sections
            x: Style.strutSize
            width: flick.width - 2 * Style.strutSize
            spacing: Style.strutSize / 2
            topPadding: Style.margin

            HeaderBox { text: qsTr("Environment") }

            Section {
                id: timeSettings
                title: qsTr("Time & Date")
                settingGroup: "timeDate"
                readonly property var timeOfDayArgs: ["", "dawn", "morning", "noon", "afternoon", "dusk", "evening", "midnight"]
                readonly property int customIndex: 8
                summary: (timeOfDay.selectedIndex > 0 && timeOfDay.selectedIndex < customIndex)
                         ? [timeOfDay.choices[timeOfDay.selectedIndex].toLowerCase()] : []

                SettingsComboBox {
                    id: timeOfDay
                    setting: "time-of-day"
                    label: qsTr("Time of day")
                    choices: [qsTr("Current time"), qsTr("Dawn"), qsTr("Morning"), qsTr("Noon"), qsTr("Afternoon"),
                              qsTr("Dusk"), qsTr("Evening"), qsTr("Midnight"), qsTr("Custom time & date")]
                    description: qsTr("Select the time of day used when the simulator starts, or enter a custom date and time.")
                    keywords: ["time", "clock", "day", "night", "dawn", "dusk"]
                }
                SettingsDateTimePicker {
                    id: customTime
                    setting: "custom-time"
                    hidden: timeOfDay.selectedIndex !== timeSettings.customIndex
                    label: qsTr("Custom time & date")
                    description: qsTr("Enter a date and time; it is local to the start location unless the next option is set.")
                    keywords: ["time", "date", "custom"]
                }
                SettingCheckbox {
                    id: customTimeIsGMT
                    setting: "custom-time-is-gmt"
                    hidden: timeOfDay.selectedIndex !== timeSettings.customIndex
                    label: qsTr("Custom time is GMT / UTC")
                    description: qsTr("When selected, the custom time is GMT / UTC instead of the local time at the start location.")
                    keywords: ["time", "gmt", "utc"]
                }
                SettingsComboBox {
                    id: season
                    setting: "winter-textures"
                    label: qsTr("Season")
                    choices: [qsTr("Summer (default)"), qsTr("Winter")]
                    readonly property var args: ["summer", "winter"]
                    description: qsTr("Select the season's scenery textures; this does not change the weather.")
                    keywords: ["season", "summer", "winter", "snow"]
                }

                onApply: {
                    if (timeOfDay.selectedIndex === customIndex) {
                        var text = Qt.formatDateTime(customTime.dateTime, "yyyy:MM:dd:hh:mm:ss");
                        _config.setArg(customTimeIsGMT.checked ? "start-date-gmt" : "start-date-sys", text);
                    } else if (timeOfDay.selectedIndex > 0) {
                        _config.setArg("timeofday", timeOfDayArgs[timeOfDay.selectedIndex]);
                    }
                    if (season.selectedIndex === 1)
                        _config.setArg("season", "winter");
                }
            }

            Section {
                id: weatherSettings
                title: qsTr("Weather")
                settingGroup: "weather"
                summary: (advancedWeather.checked ? [qsTr("advanced weather")] : []).concat(
                             fetchMetar.checked ? [qsTr("real-world weather")] : [])

                SettingCheckbox {
                    id: advancedWeather
                    setting: "aws-enabled"
                    label: qsTr("Advanced weather modelling")
                    description: qsTr("Detailed weather simulation based on local terrain and atmospheric simulation. With real-world weather data, the weather may not match the report exactly, and it is not shared with other pilots in multi-player.")
                    keywords: ["weather", "advanced", "local", "aws"]
                }
                SettingCheckbox {
                    id: fetchMetar
                    setting: "fetch-metar"
                    option: "real-weather-fetch"
                    label: qsTr("Real-world weather")
                    description: qsTr("Download real-world weather from the NOAA servers based on location.")
                    keywords: ["weather", "real", "metar", "live", "download"]
                }
                SettingsComboBox {
                    id: weatherScenario
                    setting: "weather-scenario"
                    enabled: !fetchMetar.checked
                    label: qsTr("Weather scenario")
                    model: _weatherScenarios
                    textRole: "name"
                    defaultIndex: 1
                    readonly property bool isCustomMetar: selectedIndex === 0
                    description: _weatherScenarios.descriptionForItem(selectedIndex)
                    keywords: ["weather", "scenario", "metar", "storm", "wind", "cloud"]
                }
                SettingLineEdit {
                    id: customMetar
                    setting: "custom-metar"
                    hidden: !weatherScenario.isCustomMetar
                    enabled: !fetchMetar.checked
                    useFullWidth: true
                    label: qsTr("METAR")
                    placeholder: "XXXX 012345Z 28035G50KT 250V300 9999 TSRA SCT022CB BKN030 13/09 Q1005"
                    property bool metarValid: false
                    description: metarValid ? qsTr("Enter a custom METAR string, e.g: '%1'").arg(placeholder)
                                            : qsTr("The entered METAR string doesn't seem to be valid.")
                    keywords: ["metar", "weather", "report"]
                    onTextChanged: metarTimer.restart()
                    Timer {
                        id: metarTimer
                        interval: 200
                        onTriggered: {
                            customMetar.metarValid = _launcher.validateMetarString(customMetar.text);
                            console.info("launcher METAR: " + customMetar.description);
                        }
                    }
                }

                onApply: {
                    _config.setProperty("/ember/local_weather/enabled", advancedWeather.checked);
                    if (advancedWeather.checked) {
                        _config.setProperty("/sim/gui/dialogs/metar/mode/global-weather", false);
                        _config.setProperty("/sim/gui/dialogs/metar/mode/local-weather", true);
                        _config.setProperty("/sim/gui/dialogs/metar/mode/manual-weather", true);
                    }
                    if (fetchMetar.checked) {
                        if (advancedWeather.checked) {
                            _config.setProperty("/local-weather/tmp/tile-management", "METAR");
                            _config.setProperty("/local-weather/tmp/tile-type", "live");
                        }
                        return;
                    }
                    var index = weatherScenario.selectedIndex;
                    if (weatherScenario.isCustomMetar) {
                        // Checked now, not by the timer: a report typed just before Fly counts too.
                        if (customMetar.text !== "" && _launcher.validateMetarString(customMetar.text))
                            _config.setArg("metar", customMetar.text);
                    } else {
                        _config.setArg("metar", _weatherScenarios.metarForItem(index));
                    }
                    _config.setProperty("/environment/weather-scenario", _weatherScenarios.nameForItem(index));
                    if (advancedWeather.checked) {
                        var local = _weatherScenarios.localWeatherData(index);
                        if (local.length > 0) {
                            _config.setProperty("/local-weather/tmp/tile-management", local[0]);
                            _config.setProperty("/local-weather/tmp/tile-type", local[1]);
                        }
                    }
                }
            }
        }
    }
}
