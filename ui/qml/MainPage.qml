import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Halyard.Forms.Controls 1.0

Rectangle {
    objectName: "MainPage"
    width: 532
    height: 360
    color: "white"

    readonly property string pageFont: "DejaVu Sans"
    readonly property int captionSize: 13
    readonly property int controlSize: 13
    readonly property int optionSize: 12
    readonly property int statusSize: 11

    ColumnLayout {
        objectName: "OuterGrid"
        anchors.fill: parent
        spacing: 5

        RowLayout {
            objectName: "UpperGrid"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 5

            ColumnLayout {
                objectName: "LeftStack"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                Layout.margins: 10
                spacing: 6

                ColumnLayout {
                    objectName: "AccountEntryPanel"
                    Layout.fillWidth: true
                    spacing: 6
                    Label {
                        objectName: "AccountEntryCaption"
                        text: "Headset account ID"
                        font.family: pageFont
                        font.pixelSize: captionSize
                        font.letterSpacing: 0.5
                    }
                    TextField {
                        objectName: "AccountEntry"
                        Layout.fillWidth: true
                        placeholderText: "Enter your account ID"
                        font.family: pageFont
                        font.pixelSize: controlSize
                        font.letterSpacing: 0.5
                    }
                    ThemedButton {
                        objectName: "SaveButton"
                        Layout.fillWidth: true
                        text: "Save"
                        font.pixelSize: controlSize
                    }
                }

                ColumnLayout {
                    objectName: "SavedAccountPanel"
                    Layout.fillWidth: true
                    spacing: 6
                    Label {
                        objectName: "SavedAccountCaption"
                        text: "Headset account ID"
                        font.family: pageFont
                        font.pixelSize: captionSize
                        font.letterSpacing: 0.5
                    }
                    Label {
                        objectName: "SavedAccountLabel"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 22
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        font.family: pageFont
                        font.pixelSize: controlSize
                        font.letterSpacing: 0.5
                    }
                    ThemedButton {
                        objectName: "RemoveButton"
                        Layout.fillWidth: true
                        text: "Remove"
                        font.pixelSize: controlSize
                    }
                }

                ColumnLayout {
                    objectName: "CodecStack"
                    Layout.fillWidth: true
                    Layout.topMargin: 10
                    spacing: 6
                    Label {
                        objectName: "CodecCaption"
                        text: "Preferred video codec"
                        font.family: pageFont
                        font.pixelSize: captionSize
                        font.letterSpacing: 0.5
                    }
                    ComboBox {
                        objectName: "CodecPicker"
                        Layout.fillWidth: true
                        font.family: pageFont
                        font.pixelSize: controlSize
                        font.letterSpacing: 0.5
                    }
                }
            }

            WrapLayout {
                objectName: "OptionsArea"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                Layout.leftMargin: 16
                Layout.topMargin: 10
                Layout.rightMargin: 10
                Layout.bottomMargin: 10

                Column {
                    spacing: 6
                    Row {
                        objectName: "OptionRow1"
                        spacing: 4
                        CheckBox { objectName: "OptionCheckBox1" }
                        Label {
                            objectName: "OptionLabel1"
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Stream sound"
                            font.family: pageFont
                            font.pixelSize: optionSize
                            font.letterSpacing: 0.5
                        }
                    }
                    Row {
                        objectName: "OptionRow2"
                        spacing: 4
                        ToolTipEffect.text: "Lowers the bit rate while the network cannot keep up"
                        CheckBox { objectName: "OptionCheckBox2" }
                        Label {
                            objectName: "OptionLabel2"
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Adjust bit rate"
                            font.family: pageFont
                            font.pixelSize: optionSize
                            font.letterSpacing: 0.5
                        }
                    }
                    Row {
                        objectName: "OptionRow3"
                        spacing: 4
                        CheckBox { objectName: "OptionCheckBox3" }
                        Label {
                            objectName: "OptionLabel3"
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Touch input"
                            font.family: pageFont
                            font.pixelSize: optionSize
                            font.letterSpacing: 0.5
                        }
                    }
                    Row {
                        objectName: "OptionRow4"
                        spacing: 4
                        CheckBox { objectName: "OptionCheckBox4" }
                        Label {
                            objectName: "OptionLabel4"
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Mute speakers"
                            font.family: pageFont
                            font.pixelSize: optionSize
                            font.letterSpacing: 0.5
                        }
                    }
                }
            }
        }

        Item {
            // the rest of the height goes between the two rows
            Layout.fillHeight: true
        }

        RowLayout {
            objectName: "LowerGrid"
            Layout.fillWidth: true
            Layout.margins: 10
            spacing: 5

            Row {
                objectName: "VersionStack"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignLeft
                spacing: 4
                Label {
                    objectName: "VersionCaption"
                    text: "Version"
                    horizontalAlignment: Text.AlignLeft
                    font.family: pageFont
                    font.pixelSize: statusSize
                }
                Label {
                    objectName: "VersionLabel"
                    horizontalAlignment: Text.AlignLeft
                    font.family: pageFont
                    font.pixelSize: statusSize
                }
            }
            Row {
                objectName: "OsStack"
                Layout.alignment: Qt.AlignRight
                spacing: 4
                Label {
                    objectName: "OsCaption"
                    text: "OS"
                    horizontalAlignment: Text.AlignRight
                    font.family: pageFont
                    font.pixelSize: statusSize
                }
                Label {
                    objectName: "OsVersionLabel"
                    horizontalAlignment: Text.AlignRight
                    font.family: pageFont
                    font.pixelSize: statusSize
                }
            }
        }
    }
}
