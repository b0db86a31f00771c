import flash.display.Sprite;
import flash.events.Event;
import flash.external.ExternalInterface;
import flash.text.TextField;
import flash.text.TextFieldType;
import flash.text.TextFormat;

class Main {
    static function main() {
        var root = flash.Lib.current;
        var cases:Array<Array<String>> = haxe.Json.parse(root.loaderInfo.parameters.cases);
        for (i in 0...cases.length) {
            var field = new TextField();
            field.defaultTextFormat = new TextFormat(cases[i][0], 24, 0x000000);
            field.x = 10 + (i % 4) * 205;
            field.y = 10 + Std.int(i / 4) * 50;
            field.width = 200;
            field.height = 40;
            field.background = true;
            field.backgroundColor = 0xFFFFFF;
            field.selectable = false;
            field.text = cases[i][1];
            root.addChild(field);
        }
        var input = new TextField();
        input.type = TextFieldType.INPUT;
        input.defaultTextFormat = new TextFormat("_sans", 24, 0x000000);
        input.x = 10;
        input.y = 310;
        input.width = 400;
        input.height = 40;
        input.background = true;
        input.backgroundColor = 0xFFFFFF;
        input.addEventListener(Event.CHANGE, function(_) {
            ExternalInterface.call("flashReport", {call: "typed", text: input.text});
        });
        root.addChild(input);
        root.stage.focus = input;
        ExternalInterface.call("flashReport", {call: "ready"});
    }
}
