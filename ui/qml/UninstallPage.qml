import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

Item {
    objectName: "UninstallPage"
    width: 320
    height: 160

    Rectangle {
        objectName: "RootGrid"
        anchors.fill: parent
        color: "transparent"

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            Label {
                objectName: "MessageLabel"
                Layout.preferredHeight: 94
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                padding: 0
                text: "Do you really want to remove Halyard from this computer?"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WordWrap
                font.family: "DejaVu Sans"
                font.pixelSize: 14
                font.letterSpacing: 0.5
            }

            RowLayout {
                objectName: "ButtonGrid"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: 20
                spacing: 0

                ThemedButton {
                    objectName: "ConfirmButton"
                    Layout.preferredWidth: 110
                    Layout.alignment: Qt.AlignTop
                    text: "Uninstall"
                }
                Item {
                    Layout.preferredWidth: 20
                }
                ThemedButton {
                    objectName: "CancelButton"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    text: "Cancel"
                }
            }
        }
    }
}
