import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

Item {
    objectName: "PermissionsItem"
    width: 400
    height: 110

    Rectangle {
        objectName: "ItemRootGrid"
        anchors.fill: parent
        color: "white"

        GridLayout {
            anchors.fill: parent
            anchors.topMargin: 30
            columns: 2
            rowSpacing: 2
            columnSpacing: 8

            Image {
                objectName: "StateImage"
                Layout.row: 0
                Layout.column: 0
                Layout.rowSpan: 2
                Layout.preferredWidth: 48
                Layout.preferredHeight: 32
                Layout.alignment: Qt.AlignVCenter | Qt.AlignHCenter
                fillMode: Image.PreserveAspectFit
            }
            Label {
                objectName: "NameLabel"
                Layout.row: 0
                Layout.column: 1
                Layout.fillWidth: true
                padding: 0
                font.family: "DejaVu Sans"
                font.pixelSize: 15
                font.letterSpacing: 0.5
            }
            Label {
                objectName: "DescriptionLabel"
                Layout.row: 1
                Layout.column: 1
                Layout.fillWidth: true
                padding: 0
                verticalAlignment: Text.AlignTop
                wrapMode: Text.WordWrap
                font.family: "DejaVu Sans"
                font.pixelSize: 12
                font.letterSpacing: 0.5
            }
            Item {
                objectName: "ButtonStrip"
                Layout.row: 2
                Layout.column: 0
                Layout.columnSpan: 2
                Layout.fillWidth: true
                Layout.minimumHeight: 100
                ThemedButton {
                    objectName: "ApplyButton"
                    anchors.top: parent.top
                    anchors.topMargin: 20
                    x: parent.width * 0.25
                    width: parent.width * 0.5
                    text: "Grant access"
                    font.pixelSize: 12
                }
            }
        }
    }
}
