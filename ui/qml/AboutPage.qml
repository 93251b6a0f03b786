import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

Item {
    objectName: "AboutPage"
    width: 480
    height: 400

    readonly property string uiFont: "DejaVu Sans"

    ColumnLayout {
        objectName: "AboutRootGrid"
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "Logo"
            Layout.alignment: Qt.AlignHCenter | Qt.AlignVCenter
            Layout.topMargin: 10
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            radius: 20
            color: "#2a7fd4"
            Text {
                anchors.centerIn: parent
                text: "H"
                color: "white"
                font.family: uiFont
                font.pixelSize: 22
                font.bold: true
            }
        }
        Label {
            objectName: "TitleLabel"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredHeight: 26
            text: "Halyard"
            horizontalAlignment: Text.AlignLeft
            font.family: uiFont
            font.pixelSize: 20
        }
        Label {
            objectName: "SubtitleLabel"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredHeight: 18
            text: "Desktop streaming for VR headsets"
            horizontalAlignment: Text.AlignLeft
            font.family: uiFont
            font.pixelSize: 12
        }
        Row {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredHeight: 26
            spacing: 4
            Label {
                objectName: "VersionCaption"
                text: "Version"
                horizontalAlignment: Text.AlignLeft
                font.family: uiFont
                font.pixelSize: 14
            }
            Label {
                objectName: "VersionLabel"
                horizontalAlignment: Text.AlignLeft
                font.family: uiFont
                font.pixelSize: 14
            }
        }
        Row {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredHeight: 18
            spacing: 4
            Label {
                objectName: "OsCaption"
                text: "OS"
                horizontalAlignment: Text.AlignRight
                font.family: uiFont
                font.pixelSize: 12
            }
            Label {
                objectName: "OsLabel"
                horizontalAlignment: Text.AlignRight
                font.family: uiFont
                font.pixelSize: 12
            }
        }
        Label {
            objectName: "NoticesHeading"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredHeight: 20
            text: "Third-party software"
            horizontalAlignment: Text.AlignLeft
            font.family: uiFont
            font.pixelSize: 12
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            ScrollView {
                objectName: "ListScrollView"
                Layout.fillHeight: true
                Layout.leftMargin: 20
                Layout.topMargin: 20
                Layout.bottomMargin: 40
                Layout.minimumWidth: 200
                Layout.preferredWidth: 200
                clip: true
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                Column {
                    objectName: "NoticeList"
                    spacing: 2
                }
            }
            ScrollView {
                objectName: "TextScrollView"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: 50
                Layout.topMargin: 20
                Layout.rightMargin: 20
                Layout.bottomMargin: 40
                clip: true
                contentWidth: availableWidth
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                Label {
                    objectName: "NoticeTextLabel"
                    width: parent.width
                    wrapMode: Text.WordWrap
                    font.family: uiFont
                    font.pixelSize: 12
                }
            }
        }
    }
}
