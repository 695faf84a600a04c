INSERT INTO T VALUES ('it''s; ok', '--x', "a;b");
SELECT [a;b] FROM T;
/*/ ; DELETE FROM T; */
--/x
SET NAMES WIN1252 -- c
;